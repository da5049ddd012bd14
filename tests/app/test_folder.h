/*
 * Creates a randomly named folder below the system's temporary path when constructed and deletes
 * its whole tree when destroyed.
 */
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "files.h"

// A fresh temporary folder for one test, removed afterwards.
class testFolder {
public:
    testFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("pellora-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~testFolder() {
        // The error_code form does not throw, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the original still uses it.
    testFolder(const testFolder&) = delete;
    testFolder& operator=(const testFolder&) = delete;

    std::string path() const { return pathText(path_); }
    std::string file(const std::string& name) const { return pathText(path_ / fsPath(name)); }

private:
    std::filesystem::path path_;
};
