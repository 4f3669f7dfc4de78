#pragma once

#include <string>

class KrTransceiverServer;

namespace kr {

// The receive job hands a connection's data notice to the connection's server on its own
// thread when the job registry is idle (KrCombinedTask::post). When requests come far apart,
// the server's buffer job is asleep by then, and waking it would cost more processor time
// than many a request: the wake-up of another thread, on another processor, and that thread
// going back to sleep. So, while requests come far apart, the receive job lets the server
// leave the notice here instead, and serves it itself once the delivery is over and no lock
// of the registry or of the server is held any more.
//
// Lives on the receive job's stack around one read: installed for the thread while it
// exists, it takes at most one notice, and whatever it holds is served when serve() is
// called or, at the latest, when it goes. A server that leaves a notice here counts it as
// being served (KrTransceiverServer::pushBuffer) until then.
class ServeHere {
public:
    // Who writes the answers of a notice served here.
    enum class Writes {
        // Requests far apart: the thread itself, at once, as the buffer job would.
        kAtOnce,
        // Requests in close succession: the hub's send job, so that writing one answer
        // overlaps reading and serving the next request.
        kBySendJob,
    };
    explicit ServeHere(Writes writes);
    ~ServeHere();
    ServeHere(const ServeHere&) = delete;
    ServeHere& operator=(const ServeHere&) = delete;

    // The one installed for this thread that holds no notice yet; null when there is none.
    static ServeHere* open();

    // The server leaves its notice here (called under the server's buffer lock).
    void leave(KrTransceiverServer& server, const std::string& connectionName,
               const std::string& serverName);

    // Serves the notice left here, if any; true when there was one.
    bool serve();

    // Whether the calling thread serves a notice left here whose answers the send job
    // writes (Writes::kBySendJob).
    static bool sendJobWrites();

private:
    ServeHere* const previous_;
    const Writes writes_;
    KrTransceiverServer* server_ = nullptr;
    std::string connectionName_;
    std::string serverName_;
};

}  // namespace kr
