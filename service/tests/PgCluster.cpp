#include "service/tests/PgCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/PollUntil.h"

extern char** environ;

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr const char* kUser = "quillon-test";
constexpr const char* kSuperuser = "quillon";

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RandomHex(int bytes) {
    std::random_device random;
    std::string out;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        unsigned value = random() & 0xff;
        out += digits[value >> 4];
        out += digits[value & 15];
    }
    return out;
}

int RunAndWait(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Several test processes may create the user at once; useradd locks the
// account files, so a loser fails and finds the user on its next look.
passwd* TestUser() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (passwd* user = getpwnam(kUser))
            return user;
        if (RunAndWait({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", kUser}) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error(std::string("cannot create the user ") + kUser);
}

// Forks and execs `argv` as uid/gid (when `switchUser`), its output in
// `logFd`. Only calls that are safe after fork in a threaded process run in
// the child.
pid_t Launch(const std::vector<std::string>& command, int logFd, bool switchUser, uid_t uid,
             gid_t gid, bool dieWithParent) {
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(126);
    if (dieWithParent) {
        // SIGQUIT is the server's immediate shutdown.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (getppid() != parent)
            _exit(126);
    }
    dup2(logFd, 1);
    dup2(logFd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

PgCluster& PgCluster::Shared() {
    static PgCluster cluster;
    return cluster;
}

PgCluster::PgCluster() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    password_ = RandomHex(12);
    switchUser_ = geteuid() == 0;
    if (switchUser_) {
        passwd* user = TestUser();
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
    }
    {
        std::ofstream(dir_ / "pwfile") << password_ << "\n";
        std::ofstream(dir_ / "pgpass") << "*:*:*:" << kSuperuser << ":" << password_ << "\n";
    }
    // libpq ignores a password file that others may read.
    std::filesystem::permissions(
        dir_ / "pgpass", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (switchUser_ &&
        (chown(dir_.c_str(), uid_, gid_) != 0 || chown((dir_ / "pwfile").c_str(), uid_, gid_) != 0))
        throw std::runtime_error("cannot give the cluster folder to " + std::string(kUser));

    RunAsOwner({std::string(kBin) + "initdb", "-D", (dir_ / "data").string(), "-U", kSuperuser,
                "--pwfile", (dir_ / "pwfile").string(), "--auth", "scram-sha-256", "-E", "UTF8",
                "--locale", "C", "--no-sync", "--no-instructions"},
               dir_ / "initdb.log");
    std::ofstream(dir_ / "data" / "postgresql.conf", std::ios::app)
        << "\n# No TCP at all: only the socket in the cluster's own folder.\n"
        << "listen_addresses = ''\n"
        << "unix_socket_directories = '" << dir_.string() << "'\n"
        << "shared_buffers = 16MB\n"
        << "max_connections = 40\n";
    Start();
}

PgCluster::~PgCluster() {
    if (server_ > 0) {
        kill(server_, SIGQUIT);
        waitpid(server_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PgCluster::RunAsOwner(const std::vector<std::string>& command,
                           const std::filesystem::path& log) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = Launch(command, fd, switchUser_, uid_, gid_, false);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " failed: " + ReadFile(log));
}

void PgCluster::Start() {
    if (server_ > 0)
        return;
    int fd = open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    server_ = Launch({std::string(kBin) + "postgres", "-D", (dir_ / "data").string()}, fd,
                     switchUser_, uid_, gid_, true);
    close(fd);
    std::string ping = "host=" + dir_.string() + " user=" + kSuperuser + " dbname=postgres";
    bool up = PollUntil(
        [&] {
            if (waitpid(server_, nullptr, WNOHANG) == server_) {
                server_ = -1;
                return true;
            }
            return PQping(ping.c_str()) == PQPING_OK;
        },
        std::chrono::seconds(60));
    if (!up || server_ < 0)
        throw std::runtime_error("the PostgreSQL server did not start: " +
                                 ReadFile(dir_ / "server.log"));
}

void PgCluster::Stop() {
    Shutdown(SIGINT);
}

void PgCluster::Crash() {
    Shutdown(SIGQUIT);
}

void PgCluster::Shutdown(int signal) {
    if (server_ <= 0)
        return;
    kill(server_, signal);
    waitpid(server_, nullptr, 0);
    server_ = -1;
}

std::string PgCluster::ConnectionString(const std::string& database, bool withPasswordFile) const {
    std::string conninfo = "host=" + dir_.string() + " user=" + kSuperuser + " dbname=" + database;
    if (withPasswordFile)
        conninfo += " passfile=" + (dir_ / "pgpass").string();
    return conninfo;
}

std::string PgCluster::CreateDatabase() {
    std::string name = "directory_" + std::to_string(++databases_);
    PGconn* conn = PQconnectdb(ConnectionString("postgres").c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(conn);
    if (!error.empty())
        throw std::runtime_error("cannot create a database: " + error);
    return ConnectionString(name);
}
