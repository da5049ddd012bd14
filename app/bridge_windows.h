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

// The running pipe server; destroying it stops it.
class bridgeService;
// One client's connection, bounded by its deadline.
class pipeConnection;

// Creates the pipe's first instance and serves it until stopped. Fails when the name or the
// descriptor cannot be built, or when another process already owns the name.
result<std::shared_ptr<bridgeService>> startBridgeServer(bridgeDelivery deliver, std::shared_ptr<appLog> log);
// The same on a given name (tests serve names of their own).
result<std::shared_ptr<bridgeService>> startBridgeServerOn(const std::string& pipeName, bridgeDelivery deliver,
                                                           std::shared_ptr<appLog> log);
// Ends the serving: a client being served is dropped, and once this returns nothing is
// delivered any more and the pipe is gone.
void stopBridgeServer(bridgeService& service);

// Serves the one message of a connected instance and writes its reply.
void handleBridgeConn(pipeConnection& connection, const bridgeDelivery& deliver, appLog* log);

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
// Stops the application's pipe server, if it runs.
void stopAppBridge(app& a);
