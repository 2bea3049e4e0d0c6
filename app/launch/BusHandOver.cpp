/*
 * Hands a later start's calls to the running instance by writing and reading session-bus messages
 * byte by byte on a plain unix socket. send() tries each socket from socketPaths() in turn. For
 * each one it opens a Connection that shares one deadline and greets it: EXTERNAL authentication
 * with the user id, then BEGIN and Hello. It then writes each Call as a method call built by
 * Writer and reads whole messages until one answers that call's serial, with parse() and Reader
 * taking the reply serial, error name, signature and body from it. A socket that fails to connect
 * or authenticate moves on to the next, but any failure after the greeting ends the whole send.
 */
#include "app/launch/BusHandOver.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace BusHandOver {

namespace {

using Clock = std::chrono::steady_clock;

// Message types and the header fields used here.
constexpr std::uint8_t methodCall = 1, methodReturn = 2, errorReply = 3;
// Only path, interface, member, destination and signature are written; error name, reply serial
// and signature are the ones parse() keeps from answers.
constexpr std::uint8_t fieldPath = 1, fieldInterface = 2, fieldMember = 3, fieldErrorName = 4, fieldReplySerial = 5,
                       fieldDestination = 6, fieldSignature = 8;
// Set on every call send() makes, so the bus does not start the service to answer it.
constexpr std::uint8_t noAutoStart = 0x2;
// Far above any answer of the instance or the bus to these calls.
constexpr std::uint32_t largestMessage = 1u << 20;

// Gives the value 0 to 15 of a hexadecimal digit in either case, and -1 for any other character so
// that unescaped() can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The pieces of text between the separators (an empty text is one empty piece).
std::vector<std::string> parts(const std::string& text, char separator) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    // The text after the last separator is always pushed, so "a;b;" gives three pieces, the last
    // one empty; socketPaths() drops that piece because it lacks "unix:".
    result.push_back(text.substr(start));
    return result;
}

// Decodes the %XX escapes of a bus address value, such as "%2f" to '/'; a truncated escape or a
// non-hex digit gives nullopt, and socketPaths() then skips that pair.
std::optional<std::string> unescaped(const std::string& value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            result += value[i];
            continue;
        }
        // Both digits must exist at i+1 and i+2: for "ab%4" (size 4) at i=2, 4 >= 4 rejects it.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexValue(value[i + 1]), low = hexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        result += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return result;
}

// A message as the bus reads it, little-endian.
class Writer {
public:
    // Pads with zero bytes, counted from the start of this Writer's own buffer; that is only right
    // for a body because the header is padded to 8 before the body is appended.
    void align(std::size_t to) {
        while (bytes_.size() % to) bytes_.push_back('\0');
    }
    void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    // Writes low byte first after aligning to 4: 258 becomes 02 01 00 00.
    void uint32(std::uint32_t value) {
        align(4);
        for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
    }
    // A four-byte length that does not count the terminator, then the bytes, then one zero byte.
    void string(const std::string& value) {
        uint32(static_cast<std::uint32_t>(value.size()));
        bytes_ += value;
        byte(0);
    }
    // A signature has a single length byte and no alignment, unlike a string.
    void signature(const std::string& value) {
        byte(static_cast<std::uint8_t>(value.size()));
        bytes_ += value;
        byte(0);
    }
    // Each header field starts on an 8-byte boundary: the code byte, a variant signature of one
    // type character, then the value in that type.
    void field(std::uint8_t code, char type, const std::string& value) {
        align(8);
        byte(code);
        signature(std::string(1, type));
        if (type == 'g')
            signature(value);
        else
            string(value);
    }
    // Overwrites four bytes in place, little-endian and without aligning; used only to fill in the
    // fields' length once the fields are written.
    void patch32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
    std::size_t size() const { return bytes_.size(); }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Builds the 16-byte fixed header: 'l' marks little-endian, then the type, the flags, protocol
// version 1, the body length, the serial and the fields' length. After it come the fields array,
// padding and the body.
std::string methodCallMessage(std::uint32_t serial, const std::string& destination, const std::string& path,
                              const std::string& interface, const std::string& member,
                              const std::optional<std::string>& argument, std::uint8_t flags) {
    Writer body;
    if (argument) body.string(*argument);
    Writer message;
    message.byte('l');
    message.byte(methodCall);
    message.byte(flags);
    message.byte(1);
    message.uint32(static_cast<std::uint32_t>(body.size()));
    message.uint32(serial);
    // This placeholder sits at offset 12: four single bytes, then the body length at 4 to 7 and
    // the serial at 8 to 11.
    message.uint32(0); // the fields' length, known below
    message.align(8);
    const std::size_t fieldsStart = message.size();
    message.field(fieldPath, 'o', path);
    message.field(fieldInterface, 's', interface);
    message.field(fieldMember, 's', member);
    message.field(fieldDestination, 's', destination);
    // Only a call with an argument has a body, and so only that call carries a signature field.
    if (argument) message.field(fieldSignature, 'g', "s");
    // The array length counts from the first field to the end of the last one, with no trailing
    // padding.
    message.patch32(12, static_cast<std::uint32_t>(message.size() - fieldsStart));
    // The body must start on an 8-byte boundary, which is also where the body Writer began
    // counting its own alignment.
    message.align(8);
    return message.bytes() + body.bytes();
}

// What is read of an answer.
struct Reply {
    std::uint8_t type = 0;
    bool bigEndian = false;
    std::optional<std::uint32_t> replySerial;
    std::string errorName;
    std::string signature;
    std::string body;
};

// Reads forward from a position in a borrowed string, which must outlive the Reader. Each read
// gives nullopt rather than going past the end.
class Reader {
public:
    Reader(const std::string& bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}
    // Fails if the padding would run past the end of the bytes.
    bool align(std::size_t to) {
        while (at_ % to) {
            if (at_ >= bytes_.size()) return false;
            ++at_;
        }
        return true;
    }
    std::optional<std::uint8_t> byte() {
        if (at_ >= bytes_.size()) return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::optional<std::uint32_t> uint32() {
        if (!align(4) || bytes_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Little-endian takes bytes 3 down to 0, shifting each in: 02 01 00 00 gives 0x102,
            // that is 258.
            const auto b = static_cast<std::uint8_t>(bytes_[at_ + static_cast<std::size_t>(bigEndian_ ? i : 3 - i)]);
            value = (value << 8) | b;
        }
        at_ += 4;
        return value;
    }
    std::optional<std::string> text(std::size_t length) {
        // Takes `length` bytes and steps over one more, the terminator, without checking that it
        // is zero.
        if (bytes_.size() - at_ < length + 1) return std::nullopt;
        std::string value = bytes_.substr(at_, length);
        at_ += length + 1;
        return value;
    }
    std::optional<std::string> string() {
        const auto length = uint32();
        if (!length) return std::nullopt;
        return text(*length);
    }
    std::optional<std::string> signature() {
        const auto length = byte();
        if (!length) return std::nullopt;
        return text(*length);
    }
    std::size_t at() const { return at_; }
    void moveTo(std::size_t at) { at_ = at; }

private:
    const std::string& bytes_;
    bool bigEndian_;
    std::size_t at_ = 0;
};

// Reads with the same byte order as Reader::uint32 but at a fixed offset and with no bounds check;
// callers first make sure that 16 bytes are present.
std::uint32_t headerNumber(const std::string& bytes, std::size_t at, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(bigEndian ? i : 3 - i)]);
        value = (value << 8) | b;
    }
    return value;
}

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
std::size_t padded8(std::size_t n) { return (n + 7) / 8 * 8; }

// The header fields and the body of a whole message; nothing where it does not read.
std::optional<Reply> parse(const std::string& message) {
    // `message` comes from Connection::message(), which has already checked the first byte and
    // that at least 16 bytes are there.
    const bool bigEndian = message[0] == 'B';
    const std::uint32_t fieldsLength = headerNumber(message, 12, bigEndian);
    Reply reply;
    reply.type = static_cast<std::uint8_t>(message[1]);
    reply.bigEndian = bigEndian;
    Reader reader(message, bigEndian);
    reader.moveTo(16);
    const std::size_t end = 16 + fieldsLength;
    while (reader.at() < end) {
        if (!reader.align(8)) return std::nullopt;
        // Aligning after the last field can step to or past `end`; the array is then done.
        if (reader.at() >= end) break;
        const auto code = reader.byte();
        const auto type = reader.signature();
        // A field's variant signature must be a single type character.
        if (!code || !type || type->size() != 1) return std::nullopt;
        // Fields that are not kept are still read in full, so that the reader steps past them.
        switch ((*type)[0]) {
        case 's':
        case 'o': {
            const auto value = reader.string();
            if (!value) return std::nullopt;
            if (*code == fieldErrorName) reply.errorName = *value;
            break;
        }
        case 'g': {
            const auto value = reader.signature();
            if (!value) return std::nullopt;
            if (*code == fieldSignature) reply.signature = *value;
            break;
        }
        case 'u': {
            const auto value = reader.uint32();
            if (!value) return std::nullopt;
            if (*code == fieldReplySerial) reply.replySerial = *value;
            break;
        }
        default:
            return std::nullopt; // no other type is used by the header fields
        }
    }
    // The body begins at the end of the fields rounded up to 8: a fieldsLength of 61 gives end 77
    // and a body at 80.
    reply.body = message.substr(padded8(end));
    return reply;
}

// One socket with a deadline shared by every wait. buffer_ holds bytes received but not yet taken,
// so that authentication lines and messages may be split across reads or arrive together in one.
class Connection {
public:
    explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open(const std::string& socketPath) {
        sockaddr_un address{};
        // sun_path must also hold the terminating zero of a path; an empty path is rejected.
        if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        // An abstract name is exactly as long as it is; a path ends with its terminating zero.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() +
                                                   (socketPath[0] == '\0' ? 0 : 1));
        // SOCK_CLOEXEC keeps the socket out of any process started by exec.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // A local socket connects at once or not at all.
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }

    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!wait(POLLOUT)) return false;
            // Loops over partial sends; MSG_NOSIGNAL makes a closed peer give an error instead of
            // a SIGPIPE.
            const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // One line of the authentication, without its "\r\n".
    std::optional<std::string> line() {
        while (true) {
            if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string result = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return result;
            }
            // More than 4096 buffered bytes without a "\r\n" counts as a failure, which keeps a
            // line bounded.
            if (buffer_.size() > 4096 || !fill()) return std::nullopt;
        }
    }

    // One whole message.
    std::optional<std::string> message() {
        // The fixed header is 16 bytes, and it holds both lengths, at offsets 4 and 12.
        while (buffer_.size() < 16)
            if (!fill()) return std::nullopt;
        if (buffer_[0] != 'l' && buffer_[0] != 'B') return std::nullopt;
        const bool bigEndian = buffer_[0] == 'B';
        const std::uint32_t bodyLength = headerNumber(buffer_, 4, bigEndian);
        const std::uint32_t fieldsLength = headerNumber(buffer_, 12, bigEndian);
        // Capping both lengths at 1 MiB before adding them keeps `total` from overflowing and the
        // buffer bounded.
        if (bodyLength > largestMessage || fieldsLength > largestMessage) return std::nullopt;
        // A fieldsLength of 61 and a body of 5 give padded8(77) = 80 + 5 = 85 bytes.
        const std::size_t total = padded8(16 + std::size_t{fieldsLength}) + bodyLength;
        while (buffer_.size() < total)
            if (!fill()) return std::nullopt;
        // Bytes past `total` stay buffered and become the start of the next message.
        std::string result = buffer_.substr(0, total);
        buffer_.erase(0, total);
        return result;
    }

private:
    bool wait(short events) {
        while (true) {
            // Time left is worked out again before each poll, so retries after EINTR never stretch
            // past the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return false;
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0;
        }
    }

    // Appends the result of one recv; recv returning 0 means the peer closed, which counts as a
    // failure.
    bool fill() {
        char chunk[4096];
        while (true) {
            if (!wait(POLLIN)) return false;
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    Clock::time_point deadline_;
    int fd_ = -1;
    std::string buffer_;
};

// Two lowercase digits per byte, high nibble first: "10" gives "3130".
std::string hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        result += digits[b >> 4];
        result += digits[b & 0xf];
    }
    return result;
}

// Connected, authenticated and greeted: the bus then routes our calls.
bool greet(Connection& connection) {
    // The leading zero byte comes before authentication; the user id is sent as its decimal text,
    // hex-encoded.
    if (!connection.write(std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(::getuid())) + "\r\n"))
        return false;
    const auto answer = connection.line();
    // rfind at position 0 tests whether the answer starts with "OK ".
    if (!answer || answer->rfind("OK ", 0) != 0) return false;
    // Hello must be the first message; its answer (and the NameAcquired signal) are passed over
    // while waiting for the first call's.
    return connection.write("BEGIN\r\n" + methodCallMessage(1, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "Hello", std::nullopt, 0));
}

} // namespace

// Entries split on ';' and key=value pairs on ','. A pair without '=' or with a key other than
// path or abstract (guid, for instance) is ignored, so "unix:path=/a;tcp:host=x" gives just "/a".
std::vector<std::string> socketPaths(const std::string& address) {
    std::vector<std::string> paths;
    for (const std::string& entry : parts(address, ';')) {
        if (entry.rfind("unix:", 0) != 0) continue;
        for (const std::string& pair : parts(entry.substr(5), ',')) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = pair.substr(0, equals);
            const auto value = unescaped(pair.substr(equals + 1));
            // An empty or badly escaped value is dropped, so open() never gets an empty name from
            // here.
            if (!value || value->empty()) continue;
            if (key == "path")
                paths.push_back(*value);
            else if (key == "abstract")
                paths.push_back(std::string(1, '\0') + *value);
        }
    }
    return paths;
}

Answer send(const std::string& address, const std::string& service, const std::string& path,
            const std::vector<Call>& calls, int timeoutMs) {
    // One deadline covers every socket and every call, so time spent on a socket that fails leaves
    // less for the next.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const std::string& socketPath : socketPaths(address)) {
        Connection connection(deadline);
        // Only the connection and the greeting fall through to the next socket; if none succeeds,
        // the result is unreachable.
        if (!connection.open(socketPath) || !greet(connection)) continue;
        // Hello took serial 1, so the calls use 2, 3 and so on.
        std::uint32_t serial = 1;
        bool refused = false;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            const std::uint32_t sent = ++serial;
            // Never started by the bus for this: a start that finds no instance becomes it.
            if (!connection.write(
                    methodCallMessage(sent, service, path, service, call.method, call.argument, noAutoStart)))
                return {Outcome::failed, "the call could not be sent"};
            std::optional<Reply> reply;
            // Hello's answer, signals and anything unparsable or answering another serial are
            // passed over; the loop ends only on a matching answer or when message() fails, at the
            // latest at the deadline.
            while (!reply) {
                const auto message = connection.message();
                if (!message) return {Outcome::failed, "no answer in time"};
                auto parsed = parse(*message);
                if (parsed && parsed->replySerial == sent &&
                    (parsed->type == methodReturn || parsed->type == errorReply))
                    reply = std::move(parsed);
            }
            if (reply->type == errorReply) {
                // Only the first call can yield notRunning; a later call that finds no owner is
                // reported as failed.
                if (i == 0 && (reply->errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                               reply->errorName == "org.freedesktop.DBus.Error.NameHasNoOwner"))
                    return {Outcome::notRunning, {}};
                std::string message = reply->errorName;
                Reader body(reply->body, reply->bigEndian);
                // The error's text is the body's first string when the signature starts with 's';
                // otherwise it is the error name.
                if (reply->signature.rfind('s', 0) == 0)
                    if (const auto text = body.string()) message = *text;
                return {Outcome::failed, message};
            }
            // A boolean answer of false: not taken.
            Reader body(reply->body, reply->bigEndian);
            // A boolean travels as four bytes holding 0 or 1. Answers with no body or another
            // signature count as taken, and a false answer does not stop the later calls.
            if (reply->signature == "b")
                if (const auto value = body.uint32(); value && *value == 0) refused = true;
        }
        // With three calls where the second answers false, all three are sent and the outcome is
        // refused.
        return {refused ? Outcome::refused : Outcome::taken, {}};
    }
    return {Outcome::unreachable, "no session bus reached"};
}

} // namespace BusHandOver
