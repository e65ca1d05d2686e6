#include "project/project_lock.h"

#include "core/environment.h"
#include "core/file_utils.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quarvel {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string expectedOwner() {
    const std::string host = hostName();
    const std::string user = userName();
    if (host.empty()) return user;
    if (user.empty()) return host;
    return host + "/" + user;
}

// A document bound to "project.zip" in folder (created when missing).
std::shared_ptr<Workspace> boundTo(const std::string& folder) {
    ::mkdir(folder.c_str(), 0777);
    auto document = std::make_shared<Workspace>();
    document->setDataPath(folder + "/project.zip");
    return document;
}

// A child process forked before the parent takes any lock (so it shares none of the parent's
// lock state), which waits until the parent says go, runs its check and exits with its result.
class Child {
public:
    template <typename Check>
    explicit Child(Check check) {
        if (::pipe(go_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            char c;
            if (::read(go_[0], &c, 1) != 1) ::_exit(99);
            ::_exit(check());
        }
        ::close(go_[0]);
    }
    ~Child() {
        if (go_[1] >= 0) ::close(go_[1]);
        if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
    }
    // Lets the child run and returns its exit code.
    int run() {
        const char c = 'g';
        if (::write(go_[1], &c, 1) != 1) return -1;
        ::close(go_[1]);
        go_[1] = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool waited_ = false;
};

class ProjectLock : public ::testing::Test {
protected:
    void SetUp() override { installProjectLock(); }
};

TEST_F(ProjectLock, WithoutTheServiceABoundDocumentStaysReadOnly) {
    test::TempDir dir;
    Workspace::setLockService(Workspace::LockService());
    auto document = std::make_shared<Workspace>();
    document->setDataPath(dir.file("project.zip"));
    EXPECT_FALSE(document->lock(true));
    EXPECT_TRUE(document->isReadOnly());
    EXPECT_FALSE(document->canLock());
    struct stat st;
    EXPECT_NE(::lstat(dir.file("lock").c_str(), &st), 0);
    installProjectLock();
    EXPECT_TRUE(document->lock(false));
    EXPECT_FALSE(document->isReadOnly());
}

TEST_F(ProjectLock, UnboundDocumentNeedsNoLock) {
    auto document = std::make_shared<Workspace>();
    EXPECT_EQ(document->lockPath(), "");
    EXPECT_TRUE(document->lock(false));
    EXPECT_TRUE(document->lock(true));
    EXPECT_TRUE(document->canLock());
    EXPECT_EQ(document->lockOwner(), "");
    document->unlock();
    EXPECT_FALSE(document->isReadOnly());
}

TEST_F(ProjectLock, LockWritesOwnerAndUnlockRemovesFile) {
    test::TempDir dir;
    auto document = boundTo(dir.file("site.files"));
    const std::string lockFile = dir.file("site.files/lock");
    EXPECT_EQ(document->lockPath(), lockFile);
    EXPECT_TRUE(document->isReadOnly());  // bound, not yet locked

    ASSERT_TRUE(document->lock(false));
    EXPECT_FALSE(document->isReadOnly());
    EXPECT_EQ(readAll(lockFile), expectedOwner());
    EXPECT_EQ(document->lockOwner(), expectedOwner());
    EXPECT_TRUE(document->canLock());

    // A second lock of the same document counts once: one unlock releases it.
    EXPECT_TRUE(document->lock(false));
    document->unlock();
    EXPECT_FALSE(exists(lockFile));
    EXPECT_TRUE(document->isReadOnly());
}

TEST_F(ProjectLock, DocumentsOfOneProcessShareTheLock) {
    test::TempDir dir;
    auto first = boundTo(dir.file("p.files"));
    auto second = boundTo(dir.file("p.files"));
    const std::string lockFile = dir.file("p.files/lock");
    ASSERT_TRUE(first->lock(false));
    EXPECT_TRUE(second->lock(false));
    EXPECT_FALSE(second->isReadOnly());
    first->unlock();
    EXPECT_TRUE(exists(lockFile));
    second->unlock();
    EXPECT_FALSE(exists(lockFile));
}

TEST_F(ProjectLock, SecondProcessCannotTakeLiveLock) {
    test::TempDir dir;
    const std::string folder = dir.file("live.files");
    ::mkdir(folder.c_str(), 0777);
    const std::string lockFile = folder + "/lock";
    Child child([&] {
        auto other = boundTo(folder);
        int failures = 0;
        if (other->lock(false)) failures |= 1;
        if (other->lock(true)) failures |= 2;
        if (other->canLock()) failures |= 4;
        if (other->lockOwner() != expectedOwner()) failures |= 8;
        if (!other->isReadOnly()) failures |= 16;
        return failures;
    });

    auto holder = boundTo(folder);
    ASSERT_TRUE(holder->lock(false));
    // Reading the owner and checking the lock open and close the file again; the lock must
    // survive that.
    EXPECT_EQ(holder->lockOwner(), expectedOwner());
    EXPECT_TRUE(holder->canLock());
    auto sameProcess = boundTo(folder);
    EXPECT_TRUE(sameProcess->canLock());
    EXPECT_EQ(sameProcess->lockOwner(), expectedOwner());

    EXPECT_EQ(child.run(), 0);
    EXPECT_EQ(readAll(lockFile), expectedOwner());
    holder->unlock();
    EXPECT_FALSE(exists(lockFile));
}

TEST_F(ProjectLock, StaleLockIsReplacedOnlyWhenForced) {
    test::TempDir dir;
    const std::string folder = dir.file("stale.files");
    ::mkdir(folder.c_str(), 0777);
    const std::string lockFile = folder + "/lock";
    // A holder that took the lock and ended without releasing it.
    Child crashed([&] {
        // Never destroyed: the process ends still holding the document, as a crash would.
        auto* gone = new std::shared_ptr<Workspace>(boundTo(folder));
        return (*gone)->lock(false) ? 0 : 1;
    });
    ASSERT_EQ(crashed.run(), 0);
    ASSERT_TRUE(exists(lockFile));
    writeAll(lockFile, "otherhost/otheruser\nsecond line");

    auto document = boundTo(folder);
    EXPECT_EQ(document->lockOwner(), "otherhost/otheruser");
    EXPECT_FALSE(document->lock(false));
    EXPECT_TRUE(document->isReadOnly());
    EXPECT_EQ(readAll(lockFile), "otherhost/otheruser\nsecond line");
    EXPECT_TRUE(document->canLock());

    EXPECT_TRUE(document->lock(true));
    EXPECT_FALSE(document->isReadOnly());
    EXPECT_EQ(readAll(lockFile), expectedOwner());
    document->unlock();
    EXPECT_FALSE(exists(lockFile));
}

TEST_F(ProjectLock, EmptyLockFileHasNoOwner) {
    test::TempDir dir;
    auto document = boundTo(dir.file("e.files"));
    writeAll(dir.file("e.files/lock"), "");
    EXPECT_EQ(document->lockOwner(), "");
    EXPECT_TRUE(document->canLock());
}

TEST_F(ProjectLock, SymlinkedLockFileIsRefused) {
    test::TempDir dir;
    const std::string folder = dir.file("link.files");
    struct Case {
        const char* name;
        bool targetExists;
    };
    for (const Case& c : {Case{"existing target", true}, Case{"dangling link", false}}) {
        SCOPED_TRACE(c.name);
        auto document = boundTo(folder);
        const std::string target = dir.file("outside.txt");
        ::unlink(target.c_str());
        if (c.targetExists) writeAll(target, "precious");
        ASSERT_EQ(::symlink(target.c_str(), (folder + "/lock").c_str()), 0);

        EXPECT_FALSE(document->lock(false));
        EXPECT_FALSE(document->lock(true));
        EXPECT_TRUE(document->isReadOnly());
        EXPECT_FALSE(document->canLock());
        EXPECT_EQ(document->lockOwner(), "");
        if (c.targetExists)
            EXPECT_EQ(readAll(target), "precious");
        else
            EXPECT_FALSE(exists(target));
        ::unlink((folder + "/lock").c_str());
    }
}

TEST_F(ProjectLock, LockFileThatIsNoRegularFileIsRefused) {
    test::TempDir dir;
    auto document = boundTo(dir.file("fifo.files"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.files/lock").c_str(), 0666), 0);
    EXPECT_FALSE(document->lock(true));
    EXPECT_FALSE(document->canLock());
    EXPECT_EQ(document->lockOwner(), "");
}

TEST_F(ProjectLock, UnwritableFolderLeavesDocumentReadOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    test::TempDir dir;
    auto document = boundTo(dir.file("ro.files"));
    ::chmod(dir.file("ro.files").c_str(), 0555);
    EXPECT_FALSE(document->lock(false));
    EXPECT_FALSE(document->lock(true));
    EXPECT_TRUE(document->isReadOnly());
    ::chmod(dir.file("ro.files").c_str(), 0755);
}

TEST_F(ProjectLock, RebindingKeepsOrReleasesTheLock) {
    test::TempDir dir;
    auto document = boundTo(dir.file("a.files"));
    ::mkdir(dir.file("b.files").c_str(), 0777);
    ASSERT_TRUE(document->lock(false));

    document->setDataPath(dir.file("a.files/other.zip"));
    EXPECT_FALSE(document->isReadOnly());
    EXPECT_TRUE(exists(dir.file("a.files/lock")));

    document->setDataPath(dir.file("b.files/project.zip"));
    EXPECT_TRUE(document->isReadOnly());
    EXPECT_FALSE(exists(dir.file("a.files/lock")));
    EXPECT_FALSE(exists(dir.file("b.files/lock")));
}

TEST_F(ProjectLock, DestroyedOrClearedDocumentReleasesTheLock) {
    test::TempDir dir;
    {
        auto document = boundTo(dir.file("d.files"));
        ASSERT_TRUE(document->lock(false));
        ASSERT_TRUE(exists(dir.file("d.files/lock")));
    }
    EXPECT_FALSE(exists(dir.file("d.files/lock")));

    auto document = boundTo(dir.file("d.files"));
    document->setPath(dir.file("d.qvx"));
    ASSERT_TRUE(document->lock(false));
    document->addChunk();
    document->clear();
    EXPECT_FALSE(exists(dir.file("d.files/lock")));
    EXPECT_EQ(document->dataPath(), "");
    EXPECT_EQ(document->path(), "");
    EXPECT_EQ(document->chunkCount(), 0u);
    EXPECT_TRUE(document->isLoaded());
    EXPECT_FALSE(document->isModified(false));
    // A fresh chunk key sequence starts again at 0.
    EXPECT_EQ(document->addChunk()->key(), 0);
}

}  // namespace
}  // namespace quarvel
