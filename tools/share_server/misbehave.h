// The ways the share server can misbehave on purpose (--misbehave MODE), as
// broken servers, storage and proxies do, for the client's tests. One mode
// per run; each touches one step of the sharing road and leaves the others
// working. The table of modes is in misbehave.cpp (and in --help).

#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

namespace share_server {

// Whether name is a mode; on true it becomes the mode of this run.
bool set_misbehaviour(const std::string& name);
// "  name   what it does\n" for each mode.
std::string misbehaviour_help();

// Each hook is called by its route before the normal answer; true means the
// hook has answered (or held the connection) and the route does nothing more.
bool misbehave_devices(const httplib::Request& req, httplib::Response& res);
bool misbehave_create(const httplib::Request& req, httplib::Response& res);
enum class PutOutcome {
    normal,     // the route reads and stores the upload as usual
    answered,   // nothing more to do
    as_stored,  // answered; the route counts the upload as stored whole
};
PutOutcome misbehave_put(const std::string& kind, const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader);
// Called with the link completion is about to return; may replace it or
// hold the connection (then returns true).
bool misbehave_complete(const httplib::Request& req, std::string& link);

// This process's socket of the connection between these ports, or -1.
int connection_socket(int local_port, int remote_port);

// Answers a request before its body is read, as storage that refuses an
// upload at once does: writes these bytes, closes the sending side, then reads
// and drops what the client still sends until it closes (at most 5 s). Closed
// with the body unread, the socket would reset the connection, and a reset
// can reach the client before the answer does.
void answer_before_body(const httplib::Request& req, const std::string& bytes);

// Bytes written so far by the modes that send endless or oversized replies.
uint64_t misbehaviour_bytes_sent();

}  // namespace share_server
