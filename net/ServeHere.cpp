/*
 * Keeps a per-thread chain of ServeHere objects: each constructor installs itself over the
 * previous one, and each destructor reinstalls the previous one and serves any notice left behind.
 * open offers only the innermost object, and only while it is empty. serve uninstalls it while the
 * server works and flags whether the send job writes the answers.
 */
#include "net/ServeHere.h"

#include <utility>

#include "net/KrTransceiverServer.h"

namespace kr {

namespace {

thread_local ServeHere* installedHere = nullptr;
thread_local bool sendJobWritesHere = false;

}  // namespace

ServeHere::ServeHere(Writes writes) : previous_(installedHere), writes_(writes) {
    installedHere = this;
}

ServeHere::~ServeHere() {
    // Uninstalled before serving, so the served request cannot leave a new notice in an object
    // about to go.
    installedHere = previous_;
    (void)serve();
}

ServeHere* ServeHere::open() {
    ServeHere* here = installedHere;
    return here != nullptr && here->server_ == nullptr ? here : nullptr;
}

void ServeHere::leave(KrTransceiverServer& server, const std::string& connectionName,
                      const std::string& serverName) {
    server_ = &server;
    connectionName_ = connectionName;
    serverName_ = serverName;
}

bool ServeHere::serve() {
    // Clearing server_ first makes a second serve, or the destructor after an explicit serve, do
    // nothing.
    KrTransceiverServer* const server = std::exchange(server_, nullptr);
    if (server == nullptr) {
        return false;
    }
    // Uninstalled meanwhile: what the served request posts is handed over as usual.
    ServeHere* const installed = std::exchange(installedHere, nullptr);
    sendJobWritesHere = writes_ == Writes::kBySendJob;
    server->serveLeftHere(connectionName_, serverName_);
    sendJobWritesHere = false;
    installedHere = installed;
    return true;
}

bool ServeHere::sendJobWrites() { return sendJobWritesHere; }

}  // namespace kr
