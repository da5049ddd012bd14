#pragma once
// The page runtime inside the main window: the start-up check, the embedding with its
// configuration, the serving of the page files, and evaluating scripts in the page.
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

struct app;
class pageFiles;
class resourceRequest;

// The page files of this build and process: the built-in ones, or the developer folder.
result<std::shared_ptr<const pageFiles>> openPageFiles();

// Takes the page files into the application.
status loadPageFiles(app& a);

// Debug builds log each stage of the start with its time of day to the millisecond
// (bench/page-runtime.sh reads them); other builds log nothing.
void logStartupStage(app& a, std::string_view stage);

// Checks that the page runtime is installed and starts asking its version. When it is
// missing the user is told and sent to the download page, and the process ends with exit
// code 2; when its version cannot be read, the same happens once the embedding has
// launched the browser (embedPageRuntime). The version is logged.
void requirePageRuntime(app& a);

// Creates the runtime over the main window, configures it and loads the page. An error
// means the runtime could not be embedded; a failure the runtime reports later ends the
// process with exit code 1.
status embedPageRuntime(app& a);

// Ends the browser while the application is still whole (after the message loop).
void closePageRuntime(app& a);

// Answers one request of the page's host from the page files.
void serveAsset(app& a, resourceRequest& request);

// Runs a script in the page's document without waiting for it.
void evaluate(app& a, const std::string& script);
