#include "reader_launch.h"

#include "browser_launch.h"

namespace {

std::string inFolder(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

}  // namespace

std::vector<std::string> readerEnvironment(std::string_view bundle, const envLookup& env) {
    std::vector<std::string> block;
    for (const char* name : {"SystemRoot", "WINDIR", "TEMP", "TMP", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "PROGRAMDATA"}) {
        if (std::string value = env(name); !value.empty()) block.push_back(std::string(name) + "=" + value);
    }
    block.push_back("PATH=" + inFolder(env("SystemRoot"), "System32") + ";" + inFolder(bundle, "python"));
    block.push_back("PYTHONDONTWRITEBYTECODE=1");
    block.push_back("PYTHONNOUSERSITE=1");
    block.push_back("PYTHONUTF8=1");
    return block;
}

readerLaunchPlan planReaderLaunch(std::string_view bundle, std::string_view buildEnvironment, std::uint32_t parentPid,
                                  std::uint64_t parentStart, const envLookup& env) {
    readerLaunchPlan plan;
    plan.program = inFolder(bundle, "Pellora.Reader.exe");
    plan.args = {"--environment",   std::string(buildEnvironment),
                 "--headless",      "1",
                 "--parent-pid",    std::to_string(parentPid),
                 "--parent-start",  std::to_string(parentStart),
                 "--python",        inFolder(bundle, "python\\python.exe"),
                 "--worker",        inFolder(bundle, "worker.py"),
                 "--ocr-root",      inFolder(bundle, "assets\\rapidocr"),
                 "--assets-manifest", inFolder(bundle, "manifest.json")};
    std::vector<std::string> all{plan.program};
    all.insert(all.end(), plan.args.begin(), plan.args.end());
    plan.commandLine = commandLine(all);
    plan.folder = std::string(bundle);
    plan.environment = readerEnvironment(bundle, env);
    return plan;
}
