/*
 * Builds answers from requests and writes the head of an answer or a request into a string.
 * createAnswer shares the request's field map with the answer instead of copying it; changeHeaders
 * copies that map before this message changes it, so each answer keeps the fields it was made
 * with. The writer appends a head only once the job state says the message is ready, and the head
 * takes its Content-Length from the body's unread bytes. So the body must be complete, and any CGI
 * block taken out of it, before writeHeader runs.
 */
#include "http/KrXHeader.h"

#include <algorithm>
#include <utility>

#include "foundation/KrException.h"
#include "foundation/Paths.h"
#include "http/HTTPTables.h"
#include "http/KrXResponseHeader.h"
#include "net/KrProtocol.h"

namespace {

// Room for the status line, the server and length fields of an answer's head.
constexpr std::size_t kAnswerHeadReserve = 128;

}  // namespace

KrXHeader::KrXHeader(std::uint32_t methodCode, bool writeInState5, std::uint32_t protocol)
    : KrTransceiverMessage(protocol),
      writeInState5_(writeInState5),
      methodCode_(methodCode),
      timeStamp_(std::chrono::system_clock::now()) {}

KrXHeader::~KrXHeader() = default;

// ---- answers ----

std::shared_ptr<KrXResponseHeader> KrXHeader::createAnswer() const {
    // writeInState5 is false, so an answer's head is written only in state 6.
    auto answer = kr::makeJob<KrXResponseHeader>(kMethodAnswer, false, protocol());
    answer->path_ = path_;
    answer->timeStamp_ = timeStamp_;
    // The map is shared, not copied.
    answer->requestHeaders_ = headers_;
    // The access-log line names the peer of the answer's connection.
    answer->peer_ = peer_;
    // Method and target; a message's request text is "-" without them.
    const auto first = headerMap().find(kFirstLineKey);
    // Needs method and target, e.g. tokens {"GET", "/a?b=1", "HTTP/1.1"} give "GET /a?b=1"; with
    // fewer tokens the text stays "-".
    if (first != headerMap().end() && first->second.size() >= 2) {
        const std::vector<std::string>& tokens = first->second;
        std::string& text = answer->requestText_;
        text.reserve(tokens[0].size() + 1 + tokens[1].size());
        text = tokens[0];
        text += ' ';
        text += tokens[1];
    }
    answer->setMessageKind(kAnswer);
    answer->setRoutesReversedFrom(*this);
    return answer;
}

void KrXHeader::writeAnswer(std::string_view text) {
    body().write(text);
    setStatus(200);
    setState(kStateAnswerReady);
}

void KrXHeader::setStatus(std::int64_t code) {
    // An unknown code is ignored and the status keeps its value, at first 500; setStatusCode
    // bypasses the table.
    if (kr::statusReasonTable().contains(code)) {
        status_.store(code);
    }
}

void KrXHeader::setFile(kr::ServableFile file, kr::ByteBudget::Reservation descriptor) {
    // Fixed here: writeAnswerHead does not recompute the length while a file is set.
    bodyLength_ = file.size;
    file_ = FileBody{std::move(file), std::move(descriptor)};
}

std::optional<KrXHeader::FileBody> KrXHeader::takeFile() {
    // Leaves file_ empty, so a second call yields nullopt and the reservation leaves with the
    // first.
    return std::exchange(file_, std::nullopt);
}

// ---- writing ----

bool KrXHeader::writeHeader(std::string& head) {
    std::lock_guard lock(messageMutex_);
    const std::uint32_t jobState = state();
    // A head already written is not blocked here; readyToWrite is what checks headWritten_.
    if (!(jobState == kStateAnswerReady || (jobState == kStateWrittenEarly && writeInState5_))) {
        return false;
    }
    if (methodCode_ == kMethodAnswer) {
        writeAnswerHead(head);
    } else if (methodCode_ == kMethodGet || methodCode_ == kMethodPost) {
        writeRequestHead(head);
    } else {
        // Nothing has been appended yet, and headWritten_ stays false.
        throw KrException("a request head needs the method GET or POST", 31201, "src");
    }
    headWritten_ = true;
    return true;
}

bool KrXHeader::writeHeader(std::ostream& out) {
    std::string head;
    if (!writeHeader(head)) {
        return false;
    }
    // Only the head; the body is queued by the server layer.
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    return true;
}

void KrXHeader::writeAnswerHead(std::string& head) {
    // A file's length was stored with it; otherwise the body is what the stream holds after
    // a CGI header block has been taken out of it.
    std::string cgiHead;
    if (!file_) {
        if (cgi_) {
            cgiHead = takeCgiHeaderBlock();
            // Without a complete block the flag is cleared and the whole body stays as it was,
            // written after a bare empty line.
            cgi_ = !cgiHead.empty();
        }
        // Counted after the block is removed, e.g. body "X: y\n\nhello" gives a 6-byte block and
        // Content-Length 5.
        bodyLength_ = body_ != nullptr ? static_cast<std::uint64_t>(body_->unreadSize()) : 0;
    }
    const std::int64_t code = status();
    head.reserve(head.size() + kAnswerHeadReserve + cgiHead.size());
    head += "HTTP/";
    head += version_;
    head += ' ';
    head += std::to_string(code);
    head += ' ';
    // A code the table lacks, set through setStatusCode, gets an empty reason.
    head += kr::statusReasonTable().reasonAddingUnknown(code);
    head += "\r\nServer: ";
    head += kr::serverSoftware();
    head += "\r\nContent-Length: ";
    head += std::to_string(bodyLength_);
    head += "\r\n";
    // Written for 303 even when redirect_ is empty.
    if (code == 303) {
        head += "Location: ";
        head += redirect_;
        head += "\r\n";
    }
    // The CGI block carries its own empty line.
    head += cgiHead.empty() ? std::string_view("\r\n") : std::string_view(cgiHead);
}

void KrXHeader::writeRequestHead(std::string& head) {
    head += methodCode_ == kMethodGet ? "GET " : "POST ";
    head += path_;
    if (!query_.empty()) {
        head += '?';
        head += query_;
    }
    head += " HTTP/";
    head += version_;
    head += "\r\nHost: ";
    head += host_;
    head += "\r\nUser-Agent: ";
    head += kr::serverSoftware();
    head += "\r\n";
    if (methodCode_ == kMethodPost) {
        // Only a POST declares a length; Content-Type with boundary_ follows only for a non-empty
        // body.
        bodyLength_ = body_ != nullptr ? static_cast<std::uint64_t>(body_->unreadSize()) : 0;
        head += "Content-Length: ";
        head += std::to_string(bodyLength_);
        head += "\r\n";
        if (bodyLength_ != 0) {
            head += "Content-Type: multipart/form-data; boundary=";
            head += boundary_;
            head += "\r\n";
        }
    }
    head += "\r\n";
}

std::string KrXHeader::takeCgiHeaderBlock() {
    // The block ends at the first complete empty line, written CR LF CR LF or LF LF. Output
    // without one is all body.
    if (body_ == nullptr) {
        return {};
    }
    std::string output;
    body_->copyUnread(output);
    std::size_t end = std::string::npos;
    // The earliest end wins: in "A\n\nB\r\n\r\n" LF LF ends at 3 and CR LF CR LF at 8, so the
    // block is "A\n\n".
    for (const std::string_view emptyLine :
         {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
        const std::size_t found = output.find(emptyLine);
        if (found != std::string::npos && found + emptyLine.size() < end) {
            end = found + emptyLine.size();
        }
    }
    if (end == std::string::npos) {
        return {};
    }
    // A new stream holds only the bytes after the block; output keeps the block, empty line
    // included.
    body_ = std::make_unique<KrStringBuf>();
    body_->write(std::string_view(output).substr(end));
    output.resize(end);
    return output;
}

bool KrXHeader::readyToWrite() {
    std::lock_guard lock(messageMutex_);
    const std::uint32_t jobState = state();
    // A status below 100 holds the head back even in a ready state.
    return (jobState == kStateWrittenEarly || jobState == kStateAnswerReady) && !headWritten_ &&
           status() >= 100;
}

// ---- fields ----

namespace {

std::string_view firstValue(const KrXHeader::HeaderMap& fields, std::string_view name) {
    const auto found = fields.find(name);
    // Empty when the field is absent or has no values.
    return found != fields.end() && !found->second.empty() ? std::string_view(found->second.front())
                                                            : std::string_view();
}

}  // namespace

std::string KrXHeader::headerValue(std::string_view name) const {
    return std::string(firstValue(headerMap(), name));
}

std::span<const std::string> KrXHeader::headerValues(std::string_view name) const {
    const auto found = headerMap().find(name);
    // The span views the map's vector.
    return found != headerMap().end() ? std::span<const std::string>(found->second)
                                      : std::span<const std::string>();
}

std::string_view KrXHeader::requestHeaderValue(std::string_view name) const {
    return firstValue(requestHeaderMap(), name);
}

const KrXHeader::HeaderMap& KrXHeader::noHeaders() {
    // Lets headerMap and requestHeaderMap return a reference when a message has no fields.
    static const HeaderMap none;
    return none;
}

KrXHeader::HeaderMap& KrXHeader::changeHeaders() {
    if (!headers_) {
        headers_ = std::make_shared<HeaderMap>();
    } else if (headers_.use_count() > 1) {
        // An answer reads them: it keeps the fields as they were when it was made.
        headers_ = std::make_shared<HeaderMap>(*headers_);
    }
    return *headers_;
}

const KrXHeader::PeerMap& KrXHeader::peerMap() const {
    static const PeerMap none;
    // Answers and requests without peer data read an empty map.
    return peer_ ? *peer_ : none;
}

KrStringBuf& KrXHeader::body() {
    if (body_ == nullptr) {
        body_ = std::make_unique<KrStringBuf>();
    }
    return *body_;
}

// Leaves body_ null; the next body() call makes a new empty stream.
std::unique_ptr<KrStringBuf> KrXHeader::takeBody() { return std::move(body_); }

bool KrXHeader::getParameter(const std::string& name, std::string& value) const {
    const KrHTTPMessageBlock* block = allParameters_.find(name);
    if (block == nullptr) {
        return false;
    }
    // On a miss value is left untouched.
    value = block->text();
    return true;
}

void KrXHeader::setAddressedPeer(std::string host, std::string user, std::uint64_t port) {
    host_ = std::move(host);
    user_ = std::move(user);
    port_ = port;
}

std::string KrXHeader::addressText() const {
    if (host_.empty()) {
        return {};
    }
    // Host "h", user "u", port 80 give the scheme name, then "://u@h:80".
    std::string text = kr::protocolSchemeName(protocol()) + "://";
    if (!user_.empty()) {
        text += user_ + "@";
    }
    return text + host_ + ":" + std::to_string(port_);
}

std::string KrXHeader::timeStampText() const { return kr::timeStampText(timeStamp_); }
