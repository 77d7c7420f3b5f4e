// The Windows forms of the platform layer, run through Wine: temporary files, COM port
// errors, the port catalog's numbering, Winsock on loopback, the shared file's lock and
// the program's state folder. The serial device's
// work on a live port is checked end to end (run-e2e.sh).

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FileIo.h"
#include "platform/FileIoSystem.h"
#include "platform/PortCatalog.h"
#include "platform/SerialDevice.h"
#include "platform/SystemError.h"
#include "platform/TcpSocket.h"
#include "platform/TempFile.h"
#include "platform/UserSession.h"
#include "platform/WideText_win32.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hands out the given numbers in turn, then repeats the last one.
platform::TempNumberSource Numbers(std::vector<unsigned> numbers) {
    return [numbers, next = std::size_t{0}]() mutable {
        return numbers[std::min(next++, numbers.size() - 1)];
    };
}

TEST(TempFileWin32, NameIsDxpAndTheLowSixteenBitsInHexWithTmp) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    platform::TempFile file = platform::CreateTempFile(folder.Path(), Numbers({0x5A3BEEF}));
    ASSERT_GE(file.fd, 0) << file.error.message();
    EXPECT_EQ(fs::path(file.path).filename().string(), "DXPBEEF.TMP");
    EXPECT_EQ(fs::path(file.path).parent_path(), fs::path(folder.Path()));
    EXPECT_EQ(_write(file.fd, "abc", 3), 3);
    EXPECT_EQ(_close(file.fd), 0);
    EXPECT_EQ(FileBytes(file.path), "abc");
}

TEST(TempFileWin32, ATakenNameIsLeftAloneAndAnotherNumberDrawn) {
    testsupport::ScratchFolder folder;
    std::string taken = folder.Write("DXP1234.TMP", "someone else's");
    platform::TempFile file =
        platform::CreateTempFile(folder.Path(), Numbers({0x1234, 0x11234, 0x77}));
    ASSERT_GE(file.fd, 0) << file.error.message();
    _close(file.fd);
    EXPECT_EQ(fs::path(file.path).filename().string(), "DXP77.TMP");
    EXPECT_EQ(FileBytes(taken), "someone else's");
}

TEST(TempFileWin32, AFolderThatIsNotThereFailsAtOnceWithTheSystemsCode) {
    testsupport::ScratchFolder folder;
    platform::TempFile file = platform::CreateTempFile(folder.Path() + "\\missing");
    EXPECT_LT(file.fd, 0);
    EXPECT_TRUE(file.path.empty());
    EXPECT_EQ(file.error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(file.error.value(), ERROR_PATH_NOT_FOUND);
    // The whole-file form tells it as the system's error, in the system's words.
    std::error_code error;
    EXPECT_EQ(platform::WriteTempFile("x", 1, folder.Path() + "\\missing", error), "");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
    EXPECT_EQ(error.value(), static_cast<int>(ERROR_PATH_NOT_FOUND));
}

TEST(TempFileWin32, WrittenFileHoldsExactlyTheBytes) {
    testsupport::ScratchFolder folder;
    const std::string bytes("line one\r\nline two\n\0\x1a end", 24);
    std::string path = platform::WriteTempFile(bytes.data(), bytes.size(), folder.Path());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(FileBytes(path), bytes);  // no text-mode translation of \n or ^Z
}

TEST(TempFileWin32, TempFolderIsTheSystemsAndPrivateFoldersAreNewEachTime) {
    std::string temp = platform::TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(fs::is_directory(temp)) << temp;
    testsupport::ScratchFolder folder;
    std::string first = platform::CreatePrivateFolder("zanfer-x", folder.Path());
    std::string second = platform::CreatePrivateFolder("zanfer-x", folder.Path());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).filename().string().rfind("zanfer-x-", 0), 0u) << first;
    EXPECT_TRUE(fs::is_directory(first));
}

// The sweep takes a run folder whose process is gone, and leaves one whose process runs
// and one without a record; a device (NUL) is no image file.
TEST(TempFileWin32, TheSweepRemovesOnlyTheFoldersOfRunsThatAreGone) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::error_code error;
    const std::string running = platform::CreateRunFolder("zanfer-x", folder.Path(), error);
    ASSERT_FALSE(running.empty()) << error.message();
    const std::string gone = platform::CreateRunFolder("zanfer-x", folder.Path(), error);
    ASSERT_FALSE(gone.empty()) << error.message();
    // A number no process has: process numbers are multiples of 4 far below this.
    std::ofstream(fs::path(gone) / platform::kRunFolderOwnerRecord, std::ios::binary)
        << "4294967281\n";
    std::ofstream(fs::path(gone) / "DXP1.TMP", std::ios::binary) << "image";
    const std::string unrecorded = platform::CreatePrivateFolder("zanfer-x", folder.Path());
    ASSERT_FALSE(unrecorded.empty());

    platform::RemoveAbandonedRunFolders("zanfer-x", folder.Path());
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(fs::path(running) / platform::kRunFolderOwnerRecord));
    EXPECT_TRUE(fs::is_directory(unrecorded));

    platform::ReadBounds bounds;
    bounds.maxBytes = 1 << 20;
    std::string contents;
    EXPECT_FALSE(platform::ReadBoundedFile("NUL", bounds, contents, error));
    EXPECT_EQ(error, std::errc::invalid_seek) << error.message();
}

// The Windows environment's value of a variable, and whether it had one.
struct SavedVariable {
    explicit SavedVariable(const wchar_t* name) : name(name) {
        wchar_t value[32768];
        const DWORD size = GetEnvironmentVariableW(name, value, 32768);
        present = size > 0 && size < 32768;
        if (present) {
            text.assign(value, size);
        }
    }
    ~SavedVariable() { SetEnvironmentVariableW(name, present ? text.c_str() : nullptr); }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;
    const wchar_t* name;
    std::wstring text;
    bool present = false;
};

// Names outside any one ANSI code page: the temporary folder, the files made in it, read
// back, measured and removed with the folder, all under the names they were given.
TEST(UnicodeNamesWin32, FoldersFilesAndTheTempFolderKeepTheirNames) {
    testsupport::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const SavedVariable tmp(L"TMP");
    const SavedVariable temp(L"TEMP");
    for (const std::string name : {"Łukasz", "Jürgen Ünï", "日本語"}) {
        const std::string folder = platform::CreatePrivateFolder(name, scratch.Path());
        ASSERT_FALSE(folder.empty()) << name;
        EXPECT_NE(folder.find(name), std::string::npos) << folder;
        const std::wstring wide = platform::Widen(folder);
        SetEnvironmentVariableW(L"TMP", wide.c_str());
        SetEnvironmentVariableW(L"TEMP", wide.c_str());
        EXPECT_EQ(platform::TempFolder(), folder + "\\");

        std::error_code error;
        const std::string path = platform::WriteTempFile("abc", 3, platform::TempFolder(), error);
        ASSERT_FALSE(path.empty()) << name << ": " << error.message();
        EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
        std::string contents;
        EXPECT_TRUE(platform::ReadWholeFile(path, contents, error)) << error.message();
        EXPECT_EQ(contents, "abc");
        std::uint64_t size = 0;
        EXPECT_TRUE(platform::RegularFileSize(path, size, error)) << error.message();
        EXPECT_EQ(size, 3u);

        EXPECT_TRUE(platform::RemoveAll(folder, error)) << error.message();
        EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
    }
}

TEST(SerialDeviceWin32, APortThatIsNotThereFailsToOpenAndIsNotGone) {
    platform::SerialDevice port;
    EXPECT_FALSE(port.Open("COM231"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Gone());
    EXPECT_EQ(port.LastError().fault, platform::SerialFault::Gone);
    EXPECT_EQ(port.LastError().code.value(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(port.LastError().code, std::errc::no_such_file_or_directory);
    EXPECT_NE(port.LastError().code.message().find_first_not_of("0123456789 "), std::string::npos)
        << "the system's words, not a number: " << port.LastError().code.message();
    char byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, 1), -1);
    EXPECT_EQ(port.BytesWaiting(), -1);
    EXPECT_FALSE(port.Configure(38400));
    EXPECT_EQ(port.LastError().fault, platform::SerialFault::Other);
    EXPECT_EQ(port.LastError().code.value(), ERROR_INVALID_HANDLE);
}

// Every user may open a COM port, so Windows never says "denied": a refused open is
// another program's hold, and the same "access denied" on a port that was open is an
// adapter pulled out.
TEST(SerialDeviceWin32, TheSystemsCodesAreSortedByWhenTheyCame) {
    using platform::SerialFault;
    struct Case {
        DWORD error;
        SerialFault atOpen;
        SerialFault later;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, SerialFault::Held, SerialFault::Gone},
        {ERROR_SHARING_VIOLATION, SerialFault::Held, SerialFault::Other},
        {ERROR_FILE_NOT_FOUND, SerialFault::Gone, SerialFault::Other},
        {ERROR_PATH_NOT_FOUND, SerialFault::Gone, SerialFault::Other},
        {ERROR_BAD_COMMAND, SerialFault::Gone, SerialFault::Gone},
        {ERROR_DEVICE_REMOVED, SerialFault::Gone, SerialFault::Gone},
        {ERROR_OPERATION_ABORTED, SerialFault::Gone, SerialFault::Gone},
        {ERROR_GEN_FAILURE, SerialFault::Gone, SerialFault::Gone},
        {ERROR_INVALID_HANDLE, SerialFault::Other, SerialFault::Other},
        {ERROR_NOT_SUPPORTED, SerialFault::Other, SerialFault::Other},
        {ERROR_INVALID_PARAMETER, SerialFault::Other, SerialFault::Other},
        {0, SerialFault::None, SerialFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::error_code code = platform::SystemError(static_cast<int>(c.error));
        EXPECT_EQ(platform::SerialDevice::SortError(code, true), c.atOpen);
        EXPECT_EQ(platform::SerialDevice::SortError(code, false), c.later);
    }
}

// hold-port.exe holding a COM port until its standard input ends: another program.
class HoldingProgram {
public:
    HoldingProgram(const std::string& program, const std::string& port) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        if (!CreatePipe(&childIn, &m_input, &inherit, 0) ||
            !CreatePipe(&m_output, &childOut, &inherit, 0)) {
            return;
        }
        SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = childOut;
        std::wstring command = platform::Widen("\"" + program + "\" " + port);
        m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &m_process) != 0;
        CloseHandle(childIn);
        CloseHandle(childOut);  // the pipe ends when the program does
        m_said = ReadAll();
    }
    ~HoldingProgram() { Release(); }
    // What the program said before it held the port, or before it ended.
    bool Holding() const { return m_said.find("holding") != std::string::npos; }
    const std::string& Said() const { return m_said; }
    void Release() {
        if (m_input != nullptr) {
            CloseHandle(m_input);
            m_input = nullptr;
        }
        if (m_started) {
            WaitForSingleObject(m_process.hProcess, 10000);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
            m_started = false;
        }
        if (m_output != nullptr) {
            CloseHandle(m_output);
            m_output = nullptr;
        }
    }

private:
    std::string ReadAll() {
        std::string said;
        char buffer[256];
        DWORD got = 0;
        while (m_started && said.find("holding") == std::string::npos &&
               ReadFile(m_output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            said.append(buffer, got);
        }
        return said;
    }

    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
    std::string m_said;
};

// A COM port that another program holds, met on the port itself (run-with-port.sh maps
// one to the simulator and names it and the helper).
TEST(SerialDeviceOnALivePortWin32, APortAnotherProgramHoldsIsHeldUntilItLetsGo) {
    const char* port = std::getenv("ZANFER_TEST_PORT");
    const char* helper = std::getenv("ZANFER_HOLD_PORT");
    if (port == nullptr || helper == nullptr || *port == '\0' || *helper == '\0') {
        GTEST_SKIP() << "needs a live COM port and hold-port (run-with-port.sh)";
    }
    HoldingProgram holder(helper, port);
    ASSERT_TRUE(holder.Holding()) << holder.Said();
    platform::SerialDevice device;
    EXPECT_FALSE(device.Open(port));
    EXPECT_FALSE(device.Gone());
    EXPECT_EQ(device.LastError().fault, platform::SerialFault::Held);
    // Windows' driver refuses a second handle (access denied); under Wine, whose ports
    // take any number, the program's own claim does (a sharing violation).
    const int code = device.LastError().code.value();
    EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        << code << ": " << device.LastError().code.message();
    holder.Release();
    EXPECT_TRUE(device.Open(port)) << device.LastError().code.message();
    EXPECT_EQ(device.LastError().fault, platform::SerialFault::None);
}

// Sets ZANFER_UPDATE_PORTS for one scope.
class PortsVariable {
public:
    explicit PortsVariable(const char* value) { _putenv_s("ZANFER_UPDATE_PORTS", value); }
    ~PortsVariable() { _putenv_s("ZANFER_UPDATE_PORTS", ""); }
};

const platform::PortInfo* Named(const std::vector<platform::PortInfo>& ports,
                                const std::string& name) {
    for (const auto& port : ports) {
        if (port.name == name) {
            return &port;
        }
    }
    return nullptr;
}

TEST(PortCatalogWin32, ListedComPortsKeepTheirComNumberOthersComeAfterTheHighest) {
    PortsVariable ports("COM40;com7;\\\\.\\COM12;C:\\ports\\bench");
    // None of them is there: the numbering is that of a watch, which lists them all.
    std::vector<platform::PortInfo> list = platform::ListPorts(platform::NamedPorts::Every);
    struct Expected {
        const char* name;
        int number;
        const char* device;
    };
    const Expected expected[] = {
        {"COM40", 40, "\\\\.\\COM40"},
        {"COM7", 7, "\\\\.\\COM7"},
        {"COM12", 12, "\\\\.\\COM12"},
        {"bench", 41, "C:\\ports\\bench"},
    };
    for (const Expected& e : expected) {
        const platform::PortInfo* port = Named(list, e.name);
        ASSERT_NE(port, nullptr) << e.name;
        EXPECT_EQ(port->number, e.number) << e.name;
        EXPECT_EQ(port->devicePath, e.device) << e.name;
    }
    // The system's own ports come first, in COM-number order.
    for (std::size_t i = 1; i < list.size() && list[i].name.rfind("COM", 0) == 0; ++i) {
        if (Named(list, "COM40") != &list[i] && Named(list, "COM7") != &list[i] &&
            Named(list, "COM12") != &list[i]) {
            EXPECT_LT(list[i - 1].number, list[i].number) << list[i].name;
        }
    }
}

TEST(PortCatalogWin32, APortTheSystemListsIsNotListedTwice) {
    std::vector<platform::PortInfo> system = platform::ListPorts();
    if (system.empty()) {
        GTEST_SKIP() << "this machine has no COM port";
    }
    std::string again = system.front().name;
    PortsVariable ports(again.c_str());
    std::vector<platform::PortInfo> list = platform::ListPorts();
    EXPECT_EQ(list.size(), system.size());
}

// A named COM port that neither the device map knows nor opens is not offered; a
// network port is, as only connecting would tell.
TEST(PortCatalogWin32, ANamedComPortThatIsNotThereIsAbsent) {
    PortsVariable ports("COM231;socket://127.0.0.1:7000");
    std::vector<platform::PortInfo> list = platform::ListPorts();
    EXPECT_EQ(Named(list, "COM231"), nullptr);
    EXPECT_NE(Named(list, "socket://127.0.0.1:7000"), nullptr);
    std::vector<platform::PortInfo> absent = platform::AbsentNamedPorts();
    ASSERT_EQ(absent.size(), 1u);
    EXPECT_EQ(absent[0].name, "COM231");
    EXPECT_TRUE(platform::PortNameLeadsNowhere("COM231"));
    EXPECT_TRUE(platform::PortNameLeadsNowhere("\\\\.\\com231"));
    EXPECT_FALSE(platform::PortNameLeadsNowhere("NUL"));  // there, but no serial port
}

// A listening socket on loopback, the far end of the tests' connections.
class Listener {
public:
    Listener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_socket, 1);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() {
        CloseAccepted();
        closesocket(m_socket);
    }
    int Port() const { return m_port; }
    SOCKET Accept() {
        m_accepted = ::accept(m_socket, nullptr, nullptr);
        return m_accepted;
    }
    void CloseAccepted() {
        if (m_accepted != INVALID_SOCKET) {
            closesocket(m_accepted);
            m_accepted = INVALID_SOCKET;
        }
    }
    // A port on which nothing listens: this one, once closed.
    int CloseAndKeepPort() {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        return m_port;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    SOCKET m_accepted = INVALID_SOCKET;
    int m_port = 0;
};

// Looks until the socket shows what is asked for, or a generous number of looks
// passes: the loop bounds the wait, it asserts nothing about time.
template <typename Seen>
platform::TcpSocketState LookUntil(platform::TcpSocket& socket, Seen seen) {
    platform::TcpSocketState state;
    for (int look = 0; look < 1000; ++look) {
        if (socket.Look(state) && seen(state)) {
            break;
        }
        Sleep(5);
    }
    return state;
}

struct TcpSocketWin32 : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(platform::StartSockets()); }
};

TEST_F(TcpSocketWin32, ConnectsSendsReceivesAndSeesThePeerClose) {
    Listener listener;
    platform::TcpSocket socket;
    ASSERT_TRUE(socket.Create()) << socket.LastError().message();
    if (!socket.Connect("127.0.0.1", listener.Port())) {
        EXPECT_TRUE(platform::TcpSocket::IsNotConnectedError(socket.LastError()))
            << socket.LastError().value();
    }
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    platform::TcpSocketState state =
        LookUntil(socket, [](const platform::TcpSocketState& s) { return s.connectEnded; });
    EXPECT_TRUE(state.connectEnded);
    EXPECT_FALSE(socket.ConnectOutcome());
    EXPECT_TRUE(socket.HasPeer());

    EXPECT_EQ(socket.Send("*IDN?\r", 6), 6);
    char got[16] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 6);
    EXPECT_EQ(std::string(got, 6), "*IDN?\r");

    ::send(peer, "6800\r\n", 6, 0);
    LookUntil(socket, [](const platform::TcpSocketState& s) { return s.readable; });
    int waiting = 0;
    EXPECT_TRUE(socket.BytesAvailable(waiting));
    EXPECT_EQ(waiting, 6);
    EXPECT_EQ(socket.Receive(got, sizeof got), 6);

    // Nothing waits: no data is no error of its own kind.
    EXPECT_EQ(socket.Receive(got, sizeof got), -1);
    EXPECT_EQ(socket.LastError().value(), WSAEWOULDBLOCK);
    EXPECT_TRUE(platform::TcpSocket::IsWouldBlockError(socket.LastError()));

    listener.CloseAccepted();
    state = LookUntil(socket, [](const platform::TcpSocketState& s) { return s.closed; });
    EXPECT_TRUE(state.closed);
    EXPECT_FALSE(state.readable);
    EXPECT_EQ(socket.Receive(got, sizeof got), 0);
}

TEST_F(TcpSocketWin32, ARefusedConnectionEndsAsRefusedAndCountsAsNotConnected) {
    int port = Listener().CloseAndKeepPort();
    platform::TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    socket.Connect("127.0.0.1", port);
    platform::TcpSocketState state =
        LookUntil(socket, [](const platform::TcpSocketState& s) { return s.connectEnded; });
    EXPECT_TRUE(state.connectEnded);
    EXPECT_TRUE(state.closed);
    const std::error_code outcome = socket.ConnectOutcome();
    EXPECT_EQ(outcome, platform::SystemError(WSAECONNREFUSED));
    EXPECT_TRUE(platform::TcpSocket::IsNotConnectedError(outcome));
    EXPECT_FALSE(socket.HasPeer());
}

TEST_F(TcpSocketWin32, BadHostAndPortAreRefusedBeforeAnyConnection) {
    platform::TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", 70000));
    EXPECT_EQ(socket.LastError(), platform::SystemError(WSAEINVAL));
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 23));
    EXPECT_EQ(socket.LastError(), platform::SystemError(WSAEHOSTUNREACH));
    EXPECT_EQ(socket.ConnectOutcome(), platform::SystemError(WSAENOTCONN));
    socket.Close();
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_EQ(socket.LastError(), platform::SystemError(WSAENOTSOCK));
}

TEST(TcpSocketErrorsWin32, NotConnectedMeansWhatItMeansOnPosix) {
    struct Case {
        int error;
        bool notConnected;
    };
    const Case cases[] = {
        {WSAENOTCONN, true},
        {WSAESHUTDOWN, true},
        {WSAECONNABORTED, true},
        {WSAECONNREFUSED, true},
        {WSAEWOULDBLOCK, true},
        {WSAEINPROGRESS, true},
        {WSAEALREADY, true},
        {WSAECONNRESET, false},
        {WSAEHOSTUNREACH, false},
        {WSAENOTSOCK, false},
        {0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TcpSocket::IsNotConnectedError(platform::SystemError(c.error)),
                  c.notConnected)
            << c.error;
    }
}

// Another holder of the history's lock (a handle of its own, as another program has)
// keeps appenders out until it lets go; a reader that takes no lock, such as a log
// collector, reads the file all the while.
TEST(SharedFileWin32, AnotherHoldersLockKeepsAppendersOutButNotOtherReaders) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Write("history.jsonl", "{\"a\":1}\n");
    std::error_code error;
    std::intptr_t holder = platform::OpenSharedForAppend(path, error);
    ASSERT_NE(holder, platform::kNoHandle) << error.message();
    bool taken = false;
    ASSERT_TRUE(platform::TryLockFile(holder, true, taken, error)) << error.message();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(
        platform::AppendLineShared(path, "{\"b\":2}\n", error, std::chrono::milliseconds(100)));
    EXPECT_EQ(error, std::errc::timed_out);
    std::string contents;
    EXPECT_TRUE(platform::ReadWholeFile(path, contents, error)) << error.message();
    EXPECT_EQ(contents, "{\"a\":1}\n");
    platform::UnlockFile(holder);
    platform::CloseFile(holder);
    ASSERT_TRUE(platform::AppendLineShared(path, "{\"b\":2}\n", error)) << error.message();
    ASSERT_TRUE(platform::ReadSharedFile(path, contents, error)) << error.message();
    EXPECT_EQ(contents, "{\"a\":1}\n{\"b\":2}\n");
}

TEST(UserSessionWin32, TheStateFolderIsInLocalAppData) {
    const std::string local = platform::EnvironmentValue("LOCALAPPDATA");
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(platform::AppStateFolder(), local + "\\ZanferUpdate");
    EXPECT_FALSE(platform::UserName().empty());
    EXPECT_FALSE(platform::HostName().empty());
}

}  // namespace
