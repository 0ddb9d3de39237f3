#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Throwaway PostgreSQL servers, reachable only through a Unix socket in
// their own folder, with password authentication.
//
// A test run has one cluster, made before the first test and removed after
// the last by SetUpRun and CleanUpRun (the fixture steps of the build); the
// environment's QUILLON_TEST_PG names its folder. Its server is shared by
// every test process, each making databases of its own in it. Beside the
// server's data the folder keeps an unstarted copy from which a test that
// takes its server away (Stop, Crash) starts one of its own, so initdb runs
// once a run. initdb and postgres refuse to run as root, so under root they
// run as the system user quillon-test, which SetUpRun creates when missing.
class PgCluster {
public:
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The run's server. Throws when the run has none.
    static PgCluster& Shared();
    // A server of the caller's own, with the shared one's password, removed
    // with the object. It dies with the thread that started it, so a test
    // that crashes leaves no server behind.
    static std::unique_ptr<PgCluster> Own();

    // The run's cluster in `folder`, replacing what an earlier run that was
    // stopped before its clean-up left there.
    static void SetUpRun(const std::filesystem::path& folder);
    static void CleanUpRun(const std::filesystem::path& folder);

    // A fast shutdown, as an operator's restart begins; Start brings the
    // same data back. Only for a server of one's own.
    void Stop();
    // An immediate shutdown, which is a crash to the server: what was not
    // synced is gone, and the next Start recovers from the log.
    void Crash();
    void Start();

    // A new, empty database, dropped as the test ends; returns its
    // connection string, which finds the password in a password file.
    std::string CreateDatabase();
    // Drops what CreateDatabase made, connections to it or not.
    void DropDatabases();

    // For `database`; `withPasswordFile` false leaves the password to
    // PGPASSWORD.
    std::string ConnectionString(const std::string& database, bool withPasswordFile = true) const;

    const std::string& password() const { return password_; }
    // The socket's folder.
    const std::filesystem::path& dir() const { return dir_; }

private:
    PgCluster() = default;
    void Shutdown(int signal);

    std::filesystem::path dir_;
    std::filesystem::path passfile_;
    std::string password_;
    bool own_ = false;
    pid_t server_ = -1;
    std::vector<std::string> databases_;
};
