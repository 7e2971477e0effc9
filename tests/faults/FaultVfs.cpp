/*
 * Wraps the process's default SQLite VFS in a shim registered as the new default, passing every
 * call through while counting reads, writes, syncs, truncations and deletes. Each counted call
 * first goes to intercept, which can run a hook, fail calls from a power-cut point on, or fail the
 * armed nth call of one kind before or after its work. While recording, overwritten bytes are kept
 * until their file syncs, and creations and removals until their folder syncs. undoUnsynced
 * replays these newest first. All state is one process-wide static.
 */
#include "FaultVfs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace faults {

namespace {

// What a write or truncation replaced, to put back after a power loss.
struct Undo {
    sqlite3_int64 offset = 0;
    std::string bytes;
    // Restored after the bytes, sizeBefore also cuts off whatever the change appended.
    sqlite3_int64 sizeBefore = 0;
};

// A file made or removed in a folder: on disk only once the folder is synced.
struct EntryChange {
    std::string path;
    // true for a file made while recording, undone by removing it; false for a removal, undone by
    // writing its bytes back.
    bool created = false;
    // A removed file's bytes as last synced, to put back.
    std::string bytes;
};

std::string folderOf(const std::string& path)
{
    // Keeps the trailing slash; a name with no slash gives the empty string, since npos + 1 is 0.
    return path.substr(0, path.find_last_of('/') + 1);
}

// Shared by every shim file and by FaultVfs's static calls, and copied into a forked child.
struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs shim{};
    bool armed = false;
    FaultVfs::Fault fault;
    bool hit = false;
    // counts holds calls per kind since the last reset and feeds the fault's nth; total spans all
    // kinds and feeds the hook and the power cut.
    std::array<int, IoCallKinds> counts{};
    int total = 0;
    std::function<void(int, IoCall)> hook;
    bool recording = false;
    int powerCutAt = 0;
    bool powerCut = false;
    // Undo records per path in write order, dropped when that path syncs.
    std::map<std::string, std::vector<Undo>> unsynced;
    std::vector<EntryChange> entries;
    // The failure a call that did its work reports when it returns.
    int failAfterwards = 0;
};

State& state()
{
    static State s;
    return s;
}

int ioErrorOf(IoCall call)
{
    switch (call) {
    case IoCall::Read:
        return SQLITE_IOERR_READ;
    case IoCall::Write:
        return SQLITE_IOERR_WRITE;
    case IoCall::Sync:
        return SQLITE_IOERR_FSYNC;
    case IoCall::Truncate:
        return SQLITE_IOERR_TRUNCATE;
    case IoCall::Delete:
        return SQLITE_IOERR_DELETE;
    }
    return SQLITE_IOERR;
}

// Counts the call and decides whether it fails; 0 lets it through.
int intercept(IoCall call)
{
    State& s = state();
    ++s.total;
    const int nth = ++s.counts[static_cast<size_t>(call)];
    // The hook sees the call before anything is decided or done, so a hook that kills at count n
    // stops before call n touches the file.
    if (s.hook)
        s.hook(s.total, call);
    // Once total reaches powerCutAt, every later call fails too, until undoUnsynced clears
    // powerCut.
    if (s.powerCutAt && s.total >= s.powerCutAt)
        s.powerCut = true;
    if (s.powerCut)
        return SQLITE_IOERR;
    if (!s.armed || s.fault.call != call)
        return 0;
    // Example: nth 3 on Write fails the third write since arming; a persistent fault also fails
    // the fourth and later.
    if (nth == s.fault.nth || (s.fault.persistent && nth > s.fault.nth)) {
        s.hit = true;
        // Falls back to the kind's extended I/O error when the fault gives no code.
        const int code = s.fault.code ? s.fault.code : ioErrorOf(call);
        // An afterwards fault lets the call through and leaves its code for answer to report.
        if (!s.fault.afterwards)
            return code;
        s.failAfterwards = code;
    }
    return 0;
}

// What a call that went through answers: its own result, or the failure armed to follow it.
int answer(int rc)
{
    const int failure = state().failAfterwards;
    state().failAfterwards = 0;
    // The stored failure replaces only a success and is cleared either way, so a real error is
    // never masked and one fault is reported once.
    return failure && rc == SQLITE_OK ? failure : rc;
}

// base must come first, because SQLite passes &base and the shim casts it back. The real VFS's
// file lives in the same block right after this struct, since szOsFile reserves room for both.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
    std::string* path;
    // The real VFS syncs the folder of a journal it created at the journal's first sync.
    bool syncsFolder;
};

void folderSynced(const std::string& folder)
{
    auto& entries = state().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const EntryChange& e) { return folderOf(e.path) == folder; }),
                  entries.end());
}

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<ShimFile*>(file)->real;
}

int shimClose(sqlite3_file* file)
{
    auto* f = reinterpret_cast<ShimFile*>(file);
    // pMethods is null when the real open failed. Close is neither counted nor failed.
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->path;
    f->path = nullptr;
    return rc;
}

int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    if (const int rc = intercept(IoCall::Read))
        return rc;
    return answer(realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset));
}

// Example: with file size 4096, a write of 1024 at 3584 keeps 512 old bytes and sizeBefore 4096.
// The undo rewrites those bytes and truncates away the 512 appended.
void remember(ShimFile* f, sqlite3_int64 offset, sqlite3_int64 amount)
{
    sqlite3_int64 size = 0;
    f->real->pMethods->xFileSize(f->real, &size);
    Undo undo;
    undo.offset = offset;
    undo.sizeBefore = size;
    if (offset < size) {
        undo.bytes.resize(static_cast<size_t>(std::min(amount, size - offset)));
        f->real->pMethods->xRead(f->real, undo.bytes.data(), static_cast<int>(undo.bytes.size()),
                                 offset);
    }
    state().unsynced[*f->path].push_back(std::move(undo));
}

int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (const int rc = intercept(IoCall::Write))
        return rc;
    auto* f = reinterpret_cast<ShimFile*>(file);
    // Saved before the write lands; a write failed by intercept changes nothing and saves nothing.
    if (state().recording)
        remember(f, offset, amount);
    return answer(f->real->pMethods->xWrite(f->real, buffer, amount, offset));
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (const int rc = intercept(IoCall::Truncate))
        return rc;
    auto* f = reinterpret_cast<ShimFile*>(file);
    if (state().recording) {
        sqlite3_int64 before = 0;
        f->real->pMethods->xFileSize(f->real, &before);
        // Only shrinking is recorded, with the cut-off tail saved as if overwritten.
        if (before > size)
            remember(f, size, before - size);
    }
    return answer(f->real->pMethods->xTruncate(f->real, size));
}

int shimSync(sqlite3_file* file, int flags)
{
    if (const int rc = intercept(IoCall::Sync))
        return rc;
    auto* f = reinterpret_cast<ShimFile*>(file);
    const int rc = f->real->pMethods->xSync(f->real, flags);
    // Records are dropped only when the real sync succeeds. A sync failed by intercept leaves
    // them, so a later power loss still undoes those writes.
    if (rc == SQLITE_OK) {
        state().unsynced.erase(*f->path);
        // syncsFolder is then cleared, so only the first successful sync also makes the folder's
        // entry changes permanent.
        if (f->syncsFolder)
            folderSynced(folderOf(*f->path));
        f->syncsFolder = false;
    }
    return answer(rc);
}

// This and the following pass-throughs are neither counted nor failed.
int shimFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int shimLock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int shimUnlock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int shimCheckReservedLock(sqlite3_file* file, int* out)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}

int shimFileControl(sqlite3_file* file, int op, void* arg)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}

int shimSectorSize(sqlite3_file* file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int shimDeviceCharacteristics(sqlite3_file* file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

// Version 1: no shared memory (the data file never uses WAL) and no memory
// mapping, so that every read goes through xRead and can be failed.
const sqlite3_io_methods ShimMethods = {
    1,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Opens through the real VFS into the space after the ShimFile and keeps a heap copy of the name
// as the key for the undo records. Open is neither counted nor failed.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* f = reinterpret_cast<ShimFile*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->path = new std::string(name ? name : "");
    // Tested before the real open creates the file, so only a file that did not exist is recorded
    // as created.
    const bool creates = (flags & SQLITE_OPEN_CREATE) && name && ::access(name, F_OK) != 0;
    f->syncsFolder =
        (flags & SQLITE_OPEN_CREATE) &&
        (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL)) != 0;
    const int rc = state().real->xOpen(state().real, name, f->real, flags, outFlags);
    // On failure base.pMethods is left null, so SQLite does not call shimClose, and the path is
    // freed here instead.
    if (rc != SQLITE_OK || !f->real->pMethods) {
        delete f->path;
        f->path = nullptr;
        f->base.pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &ShimMethods;
    // Delete-on-close files are left out, as they leave nothing to bring back or remove.
    if (creates && state().recording && !(flags & SQLITE_OPEN_DELETEONCLOSE))
        state().entries.push_back({*f->path, true, {}});
    return rc;
}

// The file's bytes as a disk that lost its cache would hold them.
std::string syncedBytes(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    const auto undos = state().unsynced.find(path);
    if (undos == state().unsynced.end())
        return bytes;
    for (size_t i = undos->second.size(); i-- > 0;) {
        const Undo& undo = undos->second[i];
        const auto offset = static_cast<size_t>(undo.offset);
        if (!undo.bytes.empty()) {
            if (bytes.size() < offset + undo.bytes.size())
                bytes.resize(offset + undo.bytes.size());
            bytes.replace(offset, undo.bytes.size(), undo.bytes);
        }
        bytes.resize(static_cast<size_t>(undo.sizeBefore));
    }
    return bytes;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (const int rc = intercept(IoCall::Delete))
        return rc;
    State& s = state();
    // A removal reaches the disk only with a sync of its folder: before that, a
    // power loss brings the file back (for a journal: the change rolled back).
    if (s.recording) {
        // The synced bytes are saved, and the file's pending undos are dropped because the file
        // they apply to is gone.
        s.entries.push_back({name, false, syncedBytes(name)});
        s.unsynced.erase(name);
    }
    const int rc = s.real->xDelete(s.real, name, syncDir);
    // A delete with syncDir makes every pending entry change of that folder permanent, this
    // removal included.
    if (rc == SQLITE_OK && syncDir)
        folderSynced(folderOf(name));
    return answer(rc);
}

int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return state().real->xAccess(state().real, name, flags, out);
}

int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return state().real->xFullPathname(state().real, name, size, out);
}

void* shimDlOpen(sqlite3_vfs*, const char* name)
{
    return state().real->xDlOpen(state().real, name);
}

void shimDlError(sqlite3_vfs*, int size, char* out)
{
    state().real->xDlError(state().real, size, out);
}

void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return state().real->xDlSym(state().real, handle, symbol);
}

void shimDlClose(sqlite3_vfs*, void* handle)
{
    state().real->xDlClose(state().real, handle);
}

int shimRandomness(sqlite3_vfs*, int size, char* out)
{
    return state().real->xRandomness(state().real, size, out);
}

int shimSleep(sqlite3_vfs*, int microseconds)
{
    return state().real->xSleep(state().real, microseconds);
}

int shimCurrentTime(sqlite3_vfs*, double* out)
{
    return state().real->xCurrentTime(state().real, out);
}

int shimGetLastError(sqlite3_vfs*, int size, char* out)
{
    return state().real->xGetLastError ? state().real->xGetLastError(state().real, size, out) : 0;
}

int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return state().real->xCurrentTimeInt64(state().real, out);
}

} // namespace

const char* ioCallName(IoCall call)
{
    switch (call) {
    case IoCall::Read:
        return "xRead";
    case IoCall::Write:
        return "xWrite";
    case IoCall::Sync:
        return "xSync";
    case IoCall::Truncate:
        return "xTruncate";
    case IoCall::Delete:
        return "xDelete";
    }
    return "?";
}

// A second call, or one in a child forked from a process that has installed, returns at once.
// Registering with 1 makes the shim the default, so connections that name no VFS use it. iVersion
// 2 offers xCurrentTimeInt64 but no system-call overrides.
void FaultVfs::install()
{
    State& s = state();
    if (s.real)
        return;
    s.real = sqlite3_vfs_find(nullptr);
    sqlite3_vfs& v = s.shim;
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(ShimFile)) + s.real->szOsFile;
    v.mxPathname = s.real->mxPathname;
    v.zName = "faults";
    v.xOpen = shimOpen;
    v.xDelete = shimDelete;
    v.xAccess = shimAccess;
    v.xFullPathname = shimFullPathname;
    v.xDlOpen = shimDlOpen;
    v.xDlError = shimDlError;
    v.xDlSym = shimDlSym;
    v.xDlClose = shimDlClose;
    v.xRandomness = shimRandomness;
    v.xSleep = shimSleep;
    v.xCurrentTime = shimCurrentTime;
    v.xGetLastError = shimGetLastError;
    v.xCurrentTimeInt64 = shimCurrentTimeInt64;
    sqlite3_vfs_register(&v, 1);
}

// Resets counts, so the fault's nth counts from arming, and clears hit.
void FaultVfs::arm(const Fault& fault)
{
    State& s = state();
    s.fault = fault;
    s.armed = true;
    s.hit = false;
    resetCounts();
}

// Leaves hit and the counts as they are, to be read afterwards.
void FaultVfs::disarm()
{
    state().armed = false;
}

bool FaultVfs::hit()
{
    return state().hit;
}

void FaultVfs::resetCounts()
{
    state().counts.fill(0);
    state().total = 0;
}

int FaultVfs::calls()
{
    return state().total;
}

int FaultVfs::calls(IoCall call)
{
    return state().counts[static_cast<size_t>(call)];
}

void FaultVfs::setHook(std::function<void(int, IoCall)> hook)
{
    state().hook = std::move(hook);
}

// Clears both records without undoing them, so undoUnsynced must come first when a loss is to be
// replayed.
void FaultVfs::recordUnsynced(bool on)
{
    state().recording = on;
    state().unsynced.clear();
    state().entries.clear();
}

// 0 turns the cut off; otherwise call nthCall since the last resetCounts and every later one fail.
void FaultVfs::cutPowerAt(int nthCall)
{
    state().powerCutAt = nthCall;
    state().powerCut = false;
}

bool FaultVfs::powerCut()
{
    return state().powerCut;
}

void FaultVfs::undoUnsynced()
{
    State& s = state();
    // A file that cannot be opened is skipped, and a failed write or truncate stops that file's
    // replay.
    for (auto& [path, undos] : s.unsynced) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0)
            continue;
        // Newest first, so each file returns to its last synced bytes.
        for (size_t i = undos.size(); i-- > 0;) {
            const auto& undo = undos[i];
            if (!undo.bytes.empty() &&
                ::pwrite(fd, undo.bytes.data(), undo.bytes.size(), undo.offset) < 0)
                break;
            if (::ftruncate(fd, undo.sizeBefore) != 0)
                break;
        }
        ::close(fd);
    }
    s.unsynced.clear();
    // Newest first: a journal removed and made again comes back as it was.
    for (size_t i = s.entries.size(); i-- > 0;) {
        const EntryChange& entry = s.entries[i];
        // A created file is removed, and a removed one is remade with its synced bytes.
        if (entry.created) {
            ::unlink(entry.path.c_str());
            continue;
        }
        const int fd = ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        (void)!::write(fd, entry.bytes.data(), entry.bytes.size());
        ::close(fd);
    }
    s.entries.clear();
    // Restores power, so later I/O passes again.
    s.powerCutAt = 0;
    s.powerCut = false;
}

FaultVfsScope::FaultVfsScope()
{
    FaultVfs::install();
}

// Leaves the shim installed as the default, but with no fault, hook, recording or power cut
// carried into the next test.
FaultVfsScope::~FaultVfsScope()
{
    FaultVfs::disarm();
    FaultVfs::setHook({});
    FaultVfs::recordUnsynced(false);
    FaultVfs::cutPowerAt(0);
}

} // namespace faults
