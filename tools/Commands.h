// The zarn tool's forms, each run against a live bus: they return the
// program's exit code (see ExitCode) and print as their help says. Main
// thread only; one form per process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/ToolOptions.h"

namespace zarn_tool {

class ToolSession;

int RunListen(const ToolOptions& options);
int RunRequest(const ToolOptions& options);
int RunSend(const ToolOptions& options);
int RunPeers(const ToolOptions& options);
int RunShell(const ToolOptions& options);

// Shared steps of the forms.
// PatternsUsable: checks patterns with the bus's pattern engine; prints
// each problem on standard error and returns false when there is one.
bool PatternsUsable(const std::vector<std::string>& patterns);
// StartSession: applies the common options, takes the stop signals and
// joins the domain; kExitOk, or kExitBusFailure (said on standard error).
// An announcement the bus could not send is said on standard error (the
// trace lines watched by CountTraces).
int StartSession(ToolSession& session, const ToolOptions& options);
// Milliseconds: seconds as a duration.
std::chrono::milliseconds Milliseconds(double seconds);
// MessageTooLong: true (and said on standard error) when message is past
// the line protocol's limit.
bool MessageTooLong(ToolSession& session, const std::string& message);
// CountTraces: from now on the bus's trace lines are watched for the Msg
// lines it refuses to send (see Publish) and the announcements it could
// not send (see StartSession). Once, before any bus.
void CountTraces();
// Publish: publishes message on the session's bus and returns the Msg
// lines sent; says on standard error when the bus refused some because a
// capture would hold the message's ETX byte.
int Publish(ToolSession& session, const std::string& message);

}  // namespace zarn_tool
