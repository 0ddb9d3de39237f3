#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A throwaway PostgreSQL server: a cluster made by initdb in a temporary
// folder, reachable only through a Unix socket in that folder, with
// password authentication; removed with the object. initdb and postgres
// refuse to run as root, so under root they run as the system user
// quillon-test, created when missing. The server dies with the thread that
// started it, so a test that crashes leaves no server behind.
class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The cluster of this test process, started at its first use (from the
    // main thread).
    static PgCluster& Shared();

    // A fast shutdown, as an operator's restart begins; Start brings the
    // same data back.
    void Stop();
    // An immediate shutdown, which is a crash to the server: what was not
    // synced is gone, and the next Start recovers from the log.
    void Crash();
    void Start();

    // A new, empty database; returns its connection string, which finds the
    // password in a password file.
    std::string CreateDatabase();

    // For `database`; `withPasswordFile` false leaves the password to
    // PGPASSWORD.
    std::string ConnectionString(const std::string& database, bool withPasswordFile = true) const;

    const std::string& password() const { return password_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    void Shutdown(int signal);
    void RunAsOwner(const std::vector<std::string>& command, const std::filesystem::path& log);

    std::filesystem::path dir_;
    std::string password_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    pid_t server_ = -1;
    int databases_ = 0;
};
