#include "core/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <termios.h>
#include <csignal>
#include <signal.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>
#endif

#ifdef __GNUG__
#include <cxxabi.h>
#endif

namespace tovalin::core::platform {

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    ec.clear();
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD err = GetLastError();
    ec = (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) ? std::make_error_code(std::errc::file_exists)
                                                                    : std::error_code(int(err), std::system_category());
    return false;
#else
#if defined(SYS_renameat2)
    constexpr unsigned RENAME_NOREPLACE_FLAG = 1;  // RENAME_NOREPLACE
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE_FLAG) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
#endif
    // File systems without renameat2: a hard link also refuses an existing
    // name; then the temporary name goes away.
    if (link(from.c_str(), to.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    unlink(from.c_str());
    return true;
#endif
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wide_mode;
    for (const char* c = mode; *c; ++c)
        wide_mode += wchar_t(*c);
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

#ifdef _WIN32
FileLock::FileLock(const std::filesystem::path& path)
{
    // Shared for reading, writing and deleting, so that the writer opens the
    // file again and publishing renames it; only the byte-range lock says
    // that it is in use.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        CloseHandle(h);
        return;
    }
    handle_ = (long long)(intptr_t)h;
    held_ = true;
}

FileLock::~FileLock()
{
    if (handle_ != -1)
        CloseHandle(HANDLE((intptr_t)handle_));  // releases the lock
}

bool names_in_utf16()
{
    return true;
}

bool remove_if_unlocked(const std::filesystem::path& path)
{
    FileLock probe(path);
    if (!probe.held())
        return false;
    // Deleting is allowed while our own probe holds it (share-delete); the
    // name goes when the probe closes.
    return DeleteFileW(path.c_str()) != 0;
}
#else
FileLock::FileLock(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    handle_ = fd;
    // flock belongs to this open file: a probe from another process (or
    // another open in this one) fails while it is held.
    held_ = flock(fd, LOCK_EX | LOCK_NB) == 0;
}

FileLock::~FileLock()
{
    if (handle_ >= 0)
        ::close(int(handle_));  // releases the lock
}

bool names_in_utf16()
{
    return false;
}

bool remove_if_unlocked(const std::filesystem::path& path)
{
    FileLock probe(path);
    if (!probe.held())
        return false;
    return ::unlink(path.c_str()) == 0;
}
#endif

bool local_sockets_are_files()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

#ifdef _WIN32
namespace {

// The user a process runs as (its token's user), or nothing.
std::vector<unsigned char> process_user(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return got ? user : std::vector<unsigned char>{};
}

}  // namespace
#endif

std::string user_number()
{
#ifdef _WIN32
    return {};
#else
    return std::to_string(static_cast<unsigned long long>(geteuid()));
#endif
}

bool private_folder(const std::filesystem::path& path, bool create)
{
#ifdef _WIN32
    (void)path;
    (void)create;
    return false;
#else
    // mkdir never follows a link or takes over what exists; whatever stands
    // there, made by this call or not, is then looked at itself.
    if (create && ::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == S_IRWXU;
#endif
}

bool peer_is_same_user(std::intptr_t descriptor, bool server_end)
{
#ifdef _WIN32
    const HANDLE pipe = HANDLE(descriptor);
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE)
        return false;
    ULONG pid = 0;
    if (!(server_end ? GetNamedPipeClientProcessId(pipe, &pid) : GetNamedPipeServerProcessId(pipe, &pid)))
        return false;
    const HANDLE peer = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!peer)
        return false;
    const std::vector<unsigned char> theirs = process_user(peer);
    CloseHandle(peer);
    const std::vector<unsigned char> ours = process_user(GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != 0;
#else
    (void)server_end;  // a socket tells either end alike
    const int fd = int(descriptor);
    if (fd < 0)
        return false;
#if defined(__linux__)
    // The credentials the other end had when it connected or listened.
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == geteuid();
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || defined(__DragonFly__)
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == geteuid();
#else
    return false;
#endif
#endif
}

bool has_freedesktop_menu()
{
#if defined(_WIN32) || defined(__APPLE__)
    return false;
#else
    return true;
#endif
}

bool is_terminal(int stream)
{
#ifdef _WIN32
    return _isatty(stream) != 0;
#else
    return isatty(stream) != 0;
#endif
}

std::string read_secret(const std::string& prompt)
{
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool quiet = GetConsoleMode(in, &mode) && SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
#else
    termios old{};
    const bool quiet = tcgetattr(STDIN_FILENO, &old) == 0;
    if (quiet) {
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
#endif
    std::string line;
    std::getline(std::cin, line);
#ifdef _WIN32
    if (quiet)
        SetConsoleMode(in, mode);
#else
    if (quiet)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
#endif
    std::fputc('\n', stderr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

#ifdef _WIN32
static std::string utf8_of(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(std::size_t(size - 1));  // the terminating null
    return out;
}
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    // The C runtime and CommandLineToArgvW split a command line alike; should
    // they ever disagree, the runtime's split stands, in the ANSI code page.
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i)
            args.push_back(utf8_of(wide.get()[i]));
        return args;
    }
    for (int i = 0; i < argc; ++i) {
        const int size = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
        std::wstring text(std::size_t(size > 0 ? size : 1), L'\0');
        if (size > 0)
            MultiByteToWideChar(CP_ACP, 0, argv[i], -1, text.data(), size);
        args.push_back(utf8_of(text.c_str()));
    }
#else
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
#endif
    return args;
}

std::string type_name(const std::type_info& type)
{
#ifdef __GNUG__
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return name.get();
#endif
    return type.name();
}

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "an interrupt may only touch lock-free atomics");
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console, logging off: the default ending
    if (std::atomic<bool>* flag = interrupt_flag.load())
        flag->store(true);
    return TRUE;
}
#else
void on_signal(int)
{
    if (std::atomic<bool>* flag = interrupt_flag.load())
        flag->store(true);
}
#endif

}  // namespace

std::filesystem::path own_executable()
{
#ifdef _WIN32
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
#else
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

void stop_on_interrupt(std::atomic<bool>& flag)
{
    interrupt_flag.store(&flag);
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a password prompt waiting for a line gives up at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

// Built with AddressSanitizer, memory comes from the sanitizer's own
// allocator: glibc's arenas are idle, and trimming them from several
// threads at once crashes inside glibc.
#if defined(__SANITIZE_ADDRESS__)
#define TOVALIN_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVALIN_OWN_ALLOCATOR 1
#endif
#endif

void return_free_memory()
{
#if defined(__GLIBC__) && !defined(TOVALIN_OWN_ALLOCATOR)
    // glibc keeps freed blocks in its arenas (one per thread that used
    // malloc) and returns little of them on its own. One trim at a time:
    // each walks every arena, so a second one at once gains nothing.
    static std::mutex one_at_a_time;
    const std::lock_guard guard(one_at_a_time);
    malloc_trim(0);
#endif
}

std::FILE* take_standard_output()
{
    std::fflush(stdout);
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    const int own = _dup(_fileno(stdout));
    if (own < 0)
        return nullptr;
    _dup2(_fileno(stderr), _fileno(stdout));
    _setmode(own, _O_BINARY);
    return _fdopen(own, "wb");
#else
    const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return nullptr;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return fdopen(own, "wb");
#endif
}

void ignore_interrupt()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(nullptr, TRUE);
#else
    std::signal(SIGINT, SIG_IGN);
#endif
}

void limit_heap_arenas()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
#endif
}

void reuse_page_buffers()
{
#if defined(__GLIBC__) && !defined(TOVALIN_OWN_ALLOCATOR)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace tovalin::core::platform
