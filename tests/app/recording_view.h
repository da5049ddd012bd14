#pragma once
// The page's side of the shell's answers and events: every script the shell evaluates.
#include <functional>
#include <string>
#include <vector>

#include "shell_window_fixture.h"
#include "webview.h"

// The page's side of the answers: every script the shell evaluates, and what the test wanted
// to know about the window at that moment.
class recordingView final : public pageView {
public:
    std::vector<std::string> scripts;
    std::function<std::string()> probe;
    std::vector<std::string> probed;

    status executeScript(std::string script) override {
        scripts.push_back(std::move(script));
        if (probe) probed.push_back(probe());
        return {};
    }
    status Focus() override { return {}; }
    status Hide() override { return {}; }
    status NotifyParentWindowPositionChanged() override { return {}; }
    status Resize(std::int32_t, std::int32_t) override { return {}; }
    status Show() override { return {}; }
    result<runtimeSettings*> settings() override { return fail("no settings"); }
    void setPermissionAnswer(permissionAnswer) override {}
    status addScriptToExecuteOnDocumentCreated(std::string) override { return {}; }
    status addResourceFilter(std::string) override { return {}; }
    status navigate(std::string) override { return {}; }
    void onWebMessage(std::function<void(const std::string&)>) override {}
    void onResourceRequested(std::function<void(resourceRequest&)>) override {}
    void onNavigationCompleted(std::function<void(bool)>) override {}
};

// The main window whose page runtime is a recording view, ready for page events.
class pageWindowTest : public shellWindowTest {
protected:
    void SetUp() override {
        shellWindowTest::SetUp();
        view = std::make_shared<recordingView>();
        a.chromium = view;
        a.visibility.ready = true;
    }

    std::shared_ptr<recordingView> view;
};
