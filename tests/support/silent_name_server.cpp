#include "support/silent_name_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

TSilentNameServer::TSilentNameServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (socket_ >= 0)
            ::close(socket_);
        throw std::runtime_error(std::string("silent name server: ") + std::strerror(error));
    }
}

namespace {

constexpr std::size_t HeaderLength = 12;

// The answer "no such name" (RCODE 3) to a query: its header with the response bit and the code set, its
// question, nothing else. Empty when the query is too short to answer.
std::string NoSuchName(const std::string& query) {
    std::size_t end = HeaderLength;
    while (end < query.size() && query[end] != 0)
        end += 1 + std::size_t{static_cast<unsigned char>(query[end])};
    end += 1 + 4; // the root label, the type and the class
    if (end > query.size())
        return {};
    std::string answer = query.substr(0, end);
    answer[2] = static_cast<char>(0x80 | (answer[2] & 0x79)); // response; the opcode and RD as asked
    answer[3] = static_cast<char>(0x80 | 3);                  // recursion available, no such name
    std::memset(answer.data() + 6, 0, 6);                     // no answer, authority or extra records
    return answer;
}

} // namespace

TSilentNameServer::~TSilentNameServer() {
    TakeQueries();
    for (const Query& query : taken_) {
        const std::string answer = NoSuchName(query.bytes);
        ::sendto(socket_, answer.data(), answer.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(query.from.data()),
                 static_cast<socklen_t>(query.from.size()));
    }
    ::close(socket_);
}

// Takes the queries waiting now.
void TSilentNameServer::TakeQueries() {
    for (;;) {
        char bytes[512];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(socket_, bytes, sizeof bytes, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            return;
        taken_.push_back({std::string(bytes, static_cast<std::size_t>(n)),
                          std::string(reinterpret_cast<const char*>(&from), length)});
    }
}

bool TSilentNameServer::WaitForQuery(std::chrono::milliseconds limit) {
    pollfd entry{socket_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&entry, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return false;
    const std::size_t before = taken_.size();
    TakeQueries();
    return taken_.size() > before;
}
