#pragma once
// The patient-context named pipe: one per user and build environment, open to that user
// and the local system only, serving one message per connection on a thread of its own.
#include <windows.h>

#include <memory>
#include <string>

#include "bridge_protocol.h"
#include "logging.h"
#include "result.h"

struct app;

// The string form of the user's security identifier, from the process token.
result<std::string> currentUserSID();

// The pipe's name for this build and the current user.
result<std::string> bridgePipeName();

// Creates the pipe's first instance and serves it until the process ends. Fails when the
// name or the descriptor cannot be built, or when another process already owns the name.
status startBridgeServer(bridgeDelivery deliver, std::shared_ptr<appLog> log);
// The same on a given name (tests serve names of their own).
status startBridgeServerOn(const std::string& pipeName, bridgeDelivery deliver, std::shared_ptr<appLog> log);

// Serves the one message of a connected instance and writes its reply.
void handleBridgeConn(HANDLE pipe, const bridgeDelivery& deliver, appLog* log);

// The self test's check of the pipe: serves `pipeName`, sends a valid and an invalid message
// as a client and checks both replies and what was delivered. Fails with the server's start
// error when another process already serves the name.
status bridgeRoundTrip(const std::string& pipeName);

// The application's delivery, called on the serving thread: on the main thread it brings
// the full panel forward and hands the payload to the page as "bridge:patient-context".
void deliverBridge(app& a, std::string payloadJSON);

// Starts the pipe server for the running application when the configuration enables it;
// when it cannot start, the application goes on without it and logs why.
void startAppBridge(app& a);
