#pragma once
#include <memory>

#include "config.h"
#include "httpclient.h"
#include "logging.h"

// The client of a running instance, over WinHTTP: TLS 1.2 or later, system certificates,
// proxy from the environment, redirects decided by the client itself.
std::shared_ptr<nativeHTTP> newNativeHTTP(std::shared_ptr<appLog> log, const Config& cfg);
