/*
 * Builds and tears down PostgreSQL servers by running initdb, cp and postgres as child processes
 * whose output goes to log files. SetUpRun fills a run folder with password files, a template data
 * directory and a server running on a copy of it. Shared, in later processes, only reads that
 * folder, whereas Own copies the template to a temporary folder and runs a second server there.
 * The own_ flag separates the two: without it, Start and Shutdown throw and the destructor leaves
 * everything in place. Connection strings and databases work alike for both.
 */
#include "service/tests/PgCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "service/tests/ChildWait.h"
#include "tests/support/PollUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr const char* kUser = "quillon-test";
constexpr const char* kSuperuser = "quillon";
constexpr const char* kFolderVariable = "QUILLON_TEST_PG";

// Whom initdb and the servers run as: the caller, or under root the test
// user.
struct Owner {
    // While this is false, Launch ignores the ids and the child keeps the caller's identity.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A file that cannot be opened reads as an empty string, not an error. Shared relies on this to
// notice a missing password.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives two digits a byte, high half first: 0xa7 becomes "a7", and 12 bytes make 24 characters.
// Hex digits need no escaping in a password file, where colons and backslashes are special.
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

std::filesystem::path RunFolder() {
    const char* folder = std::getenv(kFolderVariable);
    // An empty value counts as unset, since it would otherwise become a path relative to the
    // working directory.
    if (folder == nullptr || *folder == '\0')
        throw std::runtime_error(std::string(kFolderVariable) +
                                 " is not set: run the PostgreSQL tests through ctest, which "
                                 "sets up the run's cluster first");
    return folder;
}

// Forks and execs `command` as the owner, its output in `logFd`. Only calls
// that are safe after fork in a threaded process run in the child.
pid_t Launch(const std::vector<std::string>& command, int logFd, const Owner& owner,
             bool dieWithParent) {
    // The array is built before the fork because allocating in the child could deadlock on a heap
    // lock another thread held. The pointers borrow from `command`, which must stay alive until
    // the exec.
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed, so callers must check for a negative
    // pid.
    if (pid != 0)
        return pid;
    // The groups go first: after setuid the process no longer has the root rights that setgroups
    // and setgid need.
    if (owner.switchUser &&
        (setgroups(0, nullptr) != 0 || setgid(owner.gid) != 0 || setuid(owner.uid) != 0))
        _exit(126);
    // This must follow the switch of user, as a change of credentials clears the parent-death
    // signal. The parent may also have died before prctl took effect, in which case no signal
    // would come; the changed parent pid reveals that.
    if (dieWithParent) {
        // SIGQUIT is the server's immediate shutdown.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (getppid() != parent)
            _exit(126);
    } else {
        // Outlives the set-up step, out of reach of signals to its group.
        setsid();
    }
    // Descriptors made by dup2 do not inherit close-on-exec, so the output stays open across the
    // exec while `logFd` itself, opened with O_CLOEXEC, is closed.
    dup2(logFd, 1);
    dup2(logFd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers that the
    // fork copied from the parent.
    _exit(127);
}

// Blocks until the command ends and throws unless it exits with 0. The log is appended to, so an
// error may also quote an earlier command's output, as with initdb and cp sharing initdb.log.
void RunAsOwner(const std::vector<std::string>& command, const std::filesystem::path& log,
                const Owner& owner, std::chrono::milliseconds deadline) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + log.string());
    pid_t pid = Launch(command, fd, owner, true);
    close(fd);
    if (pid < 0)
        throw std::runtime_error("cannot start " + command[0]);
    std::optional<int> status = WaitOrKill(pid, deadline);
    if (!status)
        throw std::runtime_error(command[0] + " did not end within " +
                                 std::to_string(deadline.count()) + " ms: " + ReadFile(log));
    // Death by a signal is a failure too, as are the codes 126 and 127 with which Launch's child
    // reports that the command never ran.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(command[0] + " failed: " + ReadFile(log));
}

// Under root the account must already exist, so SetUpRun calls EnsureTestUser first. Any other
// caller gets the default Owner, which changes nothing.
Owner FindOwner() {
    Owner owner;
    if (geteuid() != 0)
        return owner;
    passwd* user = getpwnam(kUser);
    if (user == nullptr)
        throw std::runtime_error(std::string("no user ") + kUser +
                                 ": the run's set-up step creates it");
    owner.switchUser = true;
    owner.uid = user->pw_uid;
    owner.gid = user->pw_gid;
    return owner;
}

// The one step of a run that may add a user, so nothing races it.
void EnsureTestUser(const std::filesystem::path& log) {
    if (geteuid() != 0 || getpwnam(kUser) != nullptr)
        return;
    // The default Owner keeps useradd running as root; the test user does not exist yet to switch
    // to.
    RunAsOwner({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                "/nonexistent", "--shell", "/usr/sbin/nologin", kUser},
               log, Owner{}, 60s);
}

void AppendServerSettings(const std::filesystem::path& data, const std::filesystem::path& socket,
                          int connections) {
    // Appending is enough to override initdb's values, because the last entry for a setting wins.
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server reads it.
    std::ofstream(data / "postgresql.conf", std::ios::app)
        << "\n# No TCP at all: only the socket in the cluster's own folder.\n"
        << "listen_addresses = ''\n"
        << "unix_socket_directories = '" << socket.string() << "'\n"
        << "shared_buffers = 16MB\n"
        << "max_connections = " << connections << "\n";
}

// Starts postgres on `data` and waits until it answers on `socket`.
pid_t StartServer(const std::filesystem::path& data, const std::filesystem::path& socket,
                  const std::filesystem::path& log, const Owner& owner, bool dieWithParent) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + log.string());
    pid_t server =
        Launch({std::string(kBin) + "postgres", "-D", data.string()}, fd, owner, dieWithParent);
    close(fd);
    if (server < 0)
        throw std::runtime_error("cannot start postgres");
    // No password is needed here: PQping reports whether the server accepts connections, not
    // whether this login would succeed.
    std::string ping =
        "host=" + socket.string() + " user=" + kSuperuser + " dbname=postgres connect_timeout=5";
    bool ended = false;
    bool up = PollUntil(
        [&] {
            // Reaping without blocking ends the poll as soon as the server dies, instead of after
            // the full 60 s. `ended` tells this outcome from a server that answers, as both return
            // true.
            if (waitpid(server, nullptr, WNOHANG) == server) {
                ended = true;
                return true;
            }
            return PQping(ping.c_str()) == PQPING_OK;
        },
        60s);
    if (!up || ended) {
        // A server already reaped above must not be killed again, since its pid may by now belong
        // to another process.
        if (!ended)
            WaitOrKill(server, 0ms);
        throw std::runtime_error("the PostgreSQL server did not start: " + ReadFile(log));
    }
    return server;
}

// The run's server is no child of the clean-up step: it is watched by its
// pid until it is gone.
void StopDetachedServer(const std::filesystem::path& data) {
    std::ifstream pidFile(data / "postmaster.pid");
    long pid = 0;
    // No readable pid file means there is no server to stop. Zero and negative numbers are refused
    // because kill would take them as process groups.
    if (!(pidFile >> pid) || pid <= 0)
        return;
    // Gone, or a zombie its new parent has yet to reap.
    auto gone = [&] {
        // Signal 0 only probes. ESRCH is required because a process this user may not signal fails
        // with EPERM, yet still exists.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        // The state follows the command name in parentheses. In "123 (postgres) Z 1" the last ')'
        // is at 13, and the three characters from there are ") Z". Searching from the end copes
        // with a ')' inside the name. An entry that has just vanished reads as empty and is
        // settled by the next probe.
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::size_t end = stat.rfind(')');
        return end != std::string::npos && stat.compare(end, 3, ") Z") == 0;
    };
    kill(static_cast<pid_t>(pid), SIGQUIT);
    if (PollUntil(gone, 30s))
        return;
    kill(static_cast<pid_t>(pid), SIGKILL);
    if (!PollUntil(gone, 10s))
        throw std::runtime_error("the run's PostgreSQL server (pid " + std::to_string(pid) +
                                 ") did not stop");
}

// Only a folder this user or the test user owns is taken over, never
// through a link.
void RemoveLeftover(const std::filesystem::path& folder, const Owner& owner) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode) || (info.st_uid != geteuid() && info.st_uid != owner.uid))
        throw std::runtime_error(folder.string() + " is not a cluster folder of this run");
    // The server has to go before its files do, as its pid is found only through the data folder.
    StopDetachedServer(folder / "shared");
    std::filesystem::remove_all(folder);
}

// One statement on the server's postgres database, each wait bounded.
std::string Execute(const std::string& conninfo, const std::string& statement) {
    // Returns an empty string on success and libpq's message otherwise, leaving the choice to
    // throw to the caller. The connection object must be finished even when connecting failed.
    PGconn* conn = PQconnectdb(
        (conninfo + " connect_timeout=10 options='-c statement_timeout=30000'").c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, statement.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

// libpq cannot be used once exit has begun (its TLS library is gone), so
// the databases go as each test ends rather than with the process.
class DropDatabasesAfterEachTest : public ::testing::EmptyTestEventListener {
public:
    explicit DropDatabasesAfterEachTest(PgCluster& cluster) : cluster_(cluster) {}
    // Called after the test's fixture has been destroyed, so connections held by its members are
    // closed by then.
    void OnTestEnd(const ::testing::TestInfo&) override { cluster_.DropDatabases(); }

private:
    PgCluster& cluster_;
};

}  // namespace

void PgCluster::SetUpRun(const std::filesystem::path& folder) {
    {
        // This log cannot live in the run folder, which is made only after the leftover is
        // removed, and that needs the user's id. mkstemp writes the final name into `log` in
        // place.
        std::string log =
            (std::filesystem::temp_directory_path() / "quillon-useradd-XXXXXX").string();
        int fd = mkstemp(log.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        EnsureTestUser(log);
        std::filesystem::remove(log);
    }
    Owner owner = FindOwner();
    RemoveLeftover(folder, owner);
    // mkdir fails on an existing path, so nothing that appeared since the removal is taken over.
    if (mkdir(folder.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + folder.string() + ": " + std::strerror(errno));

    std::string password = RandomHex(12);
    // The same password is kept in three forms: bare for Shared to read back, as a line for
    // initdb, and as a libpq entry matching any host, port and database.
    std::ofstream(folder / "password") << password;
    std::ofstream(folder / "pwfile") << password << "\n";
    std::ofstream(folder / "pgpass") << "*:*:*:" << kSuperuser << ":" << password << "\n";
    // libpq ignores a password file that others may read.
    std::filesystem::permissions(folder / "pgpass", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
    // The owner needs the folder to create data in and pwfile to read. The pgpass file stays with
    // the caller, whose libpq reads it, and logs are opened before the switch of user.
    if (owner.switchUser && (chown(folder.c_str(), owner.uid, owner.gid) != 0 ||
                             chown((folder / "pwfile").c_str(), owner.uid, owner.gid) != 0))
        throw std::runtime_error("cannot give " + folder.string() + " to " + kUser);

    RunAsOwner({std::string(kBin) + "initdb", "-D", (folder / "template").string(), "-U",
                kSuperuser, "--pwfile", (folder / "pwfile").string(), "--auth", "scram-sha-256",
                "-E", "UTF8", "--locale", "C", "--no-sync", "--no-instructions"},
               folder / "initdb.log", owner, 120s);
    // Copied before any server has run, so the template stays pristine for Own. Running cp as the
    // owner with -a keeps the ownership and modes postgres demands of a data directory.
    RunAsOwner({"cp", "-a", (folder / "template").string(), (folder / "shared").string()},
               folder / "initdb.log", owner, 60s);
    // Every test process of a parallel run holds a few connections.
    AppendServerSettings(folder / "shared", folder, 300);
    // The pid is not kept: the clean-up is a separate step and reads it from postmaster.pid.
    StartServer(folder / "shared", folder, folder / "server.log", owner, false);
}

void PgCluster::CleanUpRun(const std::filesystem::path& folder) {
    RemoveLeftover(folder, FindOwner());
}

PgCluster& PgCluster::Shared() {
    // Initialised once per process, even with several threads calling. If the initialiser throws,
    // the next call tries again.
    static std::unique_ptr<PgCluster> cluster = [] {
        std::unique_ptr<PgCluster> made(new PgCluster);
        made->dir_ = RunFolder();
        made->passfile_ = made->dir_ / "pgpass";
        made->password_ = ReadFile(made->dir_ / "password");
        // Checked before the listener is appended, so a failed attempt leaves none behind that
        // refers to a destroyed cluster.
        if (made->password_.empty())
            throw std::runtime_error("no cluster in " + made->dir_.string() +
                                     ": the run's set-up step makes it");
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new DropDatabasesAfterEachTest(*made));
        return made;
    }();
    return *cluster;
}

std::unique_ptr<PgCluster> PgCluster::Own() {
    const PgCluster& shared = Shared();
    std::unique_ptr<PgCluster> made(new PgCluster);
    // Set before the steps that can throw, so the destructor also removes a half-made folder.
    made->own_ = true;
    // The copied template was initialised with this password, so the shared password file works
    // for this server too.
    made->password_ = shared.password_;
    made->passfile_ = shared.passfile_;
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    made->dir_ = pattern;
    Owner owner = FindOwner();
    if (owner.switchUser && chown(made->dir_.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("cannot give " + made->dir_.string() + " to " + kUser);
    RunAsOwner({"cp", "-a", (shared.dir_ / "template").string(), (made->dir_ / "data").string()},
               made->dir_ / "copy.log", owner, 60s);
    AppendServerSettings(made->dir_ / "data", made->dir_, 40);
    made->Start();
    return made;
}

PgCluster::~PgCluster() {
    if (!own_)
        return;
    if (server_ > 0) {
        kill(server_, SIGQUIT);
        WaitOrKill(server_, 30s);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

void PgCluster::Start() {
    if (!own_)
        throw std::logic_error("the run's shared server is not to be restarted");
    if (server_ > 0)
        return;
    // The pid is stored only once the server answers; if the start throws, server_ stays -1 and
    // Start can be called again.
    server_ = StartServer(dir_ / "data", dir_, dir_ / "server.log", FindOwner(), true);
}

void PgCluster::Stop() {
    // On SIGINT the server disconnects its sessions and writes a checkpoint, so the next start
    // needs no recovery.
    Shutdown(SIGINT);
}

void PgCluster::Crash() {
    Shutdown(SIGQUIT);
}

void PgCluster::Shutdown(int signal) {
    if (!own_)
        throw std::logic_error("the run's shared server is not to be stopped");
    if (server_ <= 0)
        return;
    kill(server_, signal);
    pid_t server = server_;
    // Cleared before the wait, so that if it throws, neither the destructor nor a later call
    // signals a pid that may be reaped.
    server_ = -1;
    if (!WaitOrKill(server, 60s))
        throw std::runtime_error("the PostgreSQL server did not stop within 60 s: " +
                                 ReadFile(dir_ / "server.log"));
}

std::string PgCluster::ConnectionString(const std::string& database, bool withPasswordFile) const {
    // A host that starts with a slash is taken by libpq as the socket's folder.
    std::string conninfo = "host=" + dir_.string() + " user=" + kSuperuser + " dbname=" + database;
    if (withPasswordFile)
        conninfo += " passfile=" + passfile_.string();
    return conninfo;
}

std::string PgCluster::CreateDatabase() {
    // Unique across the run's processes, which share the server.
    std::string name =
        "directory_" + std::to_string(getpid()) + "_" + std::to_string(databases_.size() + 1);
    std::string error = Execute(ConnectionString("postgres"), "CREATE DATABASE " + name);
    if (!error.empty())
        throw std::runtime_error("cannot create a database: " + error);
    // Recorded only after creation succeeded, so the next number is one more than the databases
    // now held: with pid 4711, the second is directory_4711_2.
    databases_.push_back(name);
    return ConnectionString(name);
}

void PgCluster::DropDatabases() {
    // FORCE: a connection a test left open does not keep its database.
    for (const auto& name : databases_)
        Execute(ConnectionString("postgres"), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    // Numbering starts again at 1 after this, so the next test reuses the names just dropped.
    databases_.clear();
}
