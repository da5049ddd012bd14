#include "policy_windows.h"

#include <windows.h>

#include "cmdline_windows.h"
#include "environment.h"
#include "win32_windows.h"

namespace {

std::string policyKeyPath() { return "SOFTWARE\\Policies\\Tallwyn\\Pellora" + environmentSuffix(); }

class registryKey {
public:
    registryKey() = default;
    ~registryKey() {
        if (key_) RegCloseKey(key_);
    }
    registryKey(const registryKey&) = delete;
    registryKey& operator=(const registryKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The value's text when it is a plain or expandable string; environment references
// are left as written.
std::string readStringValue(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return narrow(text);
}

}  // namespace

configSource policySource() {
    std::string path = policyKeyPath();
    configSource source{"HKLM\\" + path + "\\Config", {}};
    registryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out()) !=
        ERROR_SUCCESS)
        return source;
    source.Data = readStringValue(key.get(), L"Config");
    return source;
}

std::vector<configSource> configSources() {
    configSource policy = policySource();
    if (!policy.Data.empty()) return {policy};
    return {fileSource(joinPath(exeDir(), "config.json"))};
}
