// The Windows programs as files, the way Windows and resource tools see them: each
// carries the firmware as resource "HEX" 138, an icon, a manifest and a version
// resource naming the program, the carried firmware and the rights. The programs are
// loaded as data files, never run; ZANFER_CLI_EXE and ZANFER_DIALOG_EXE name them.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/WideText_win32.h"

namespace {

struct Program {
    const char* variable;
    const char* originalName;
};

class ProgramFile : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        const char* path = std::getenv(GetParam().variable);
        if (path == nullptr) {
            GTEST_SKIP() << GetParam().variable << " names no program";
        }
        m_module = LoadLibraryExW(platform::Widen(path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << path << ": " << GetLastError();
    }
    void TearDown() override {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    bool Has(const wchar_t* type, const wchar_t* name) const {
        return FindResourceW(m_module, name, type) != nullptr;
    }
    // A value of the version resource's US English string table; empty when there is none.
    std::string VersionValue(const std::string& key) const {
        HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const char*>(LockResource(LoadResource(m_module, found)));
        // VerQueryValue writes into the block it reads: a copy of its own.
        std::vector<char> block(data, data + SizeofResource(m_module, found));
        const std::wstring query = platform::Widen("\\StringFileInfo\\040904b0\\" + key);
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) {
            return {};
        }
        return platform::Narrow(static_cast<const wchar_t*>(value));
    }

    HMODULE m_module = nullptr;
};

TEST_P(ProgramFile, CarriesTheFirmwareTheIconAndAManifest) {
    EXPECT_TRUE(Has(L"HEX", MAKEINTRESOURCEW(138)));
    HRSRC hex = FindResourceW(m_module, MAKEINTRESOURCEW(138), L"HEX");
    ASSERT_NE(hex, nullptr);
    const auto* text = static_cast<const char*>(LockResource(LoadResource(m_module, hex)));
    // An Intel HEX file begins with a record's start mark.
    EXPECT_EQ(text[0], ':');
    EXPECT_GT(SizeofResource(m_module, hex), 1000u);
    bool icon = false;
    EnumResourceNamesW(
        m_module, RT_GROUP_ICON,
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) {
            *reinterpret_cast<bool*>(found) = true;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&icon));
    EXPECT_TRUE(icon);
    EXPECT_TRUE(Has(RT_MANIFEST, MAKEINTRESOURCEW(1)));
}

TEST_P(ProgramFile, VersionNamesTheProgramTheFirmwareAndTheRights) {
    EXPECT_EQ(VersionValue("OriginalFilename"), GetParam().originalName);
    EXPECT_EQ(VersionValue("CompanyName"), "Zanfer Instruments");
    EXPECT_EQ(VersionValue("FileVersion"), ZANFER_PROGRAM_VERSION);
    EXPECT_EQ(
        VersionValue("FirmwareVersion"),
        ZANFER_FIRMWARE_VERSION_TEXT " (B" + std::to_string(ZANFER_FIRMWARE_BUILD_NUMBER) + ")");
    const std::string rights = VersionValue("LegalCopyright");
    EXPECT_EQ(rights.rfind("Copyright \u00A9 ", 0), 0u) << rights;
    EXPECT_NE(rights.find("Zanfer Instruments"), std::string::npos) << rights;
}

INSTANTIATE_TEST_SUITE_P(Windows, ProgramFile,
                         testing::Values(Program{"ZANFER_CLI_EXE", "zanfer-update.exe"},
                                         Program{"ZANFER_DIALOG_EXE", "ZanferUpdate.exe"}),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.originalName[0] == 'z' ? "Console"
                                                                                  : "Dialog");
                         });

}  // namespace
