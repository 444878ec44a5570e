#pragma once

#include <cstddef>
#include <string_view>

// A connected socket pair whose far end has said `bytes` and then closed its sending side, as a server
// that wrote them and stopped would. The near end, Handle(), is what a mail component reads; whatever
// the component sends is left unread in the pair. The component that takes the handle closes it.
class ByteStream {
public:
    // The most bytes a stream carries: they must fit the pair's buffer, since nobody reads concurrently.
    static constexpr std::size_t MaxBytes = 64 * 1024;

    explicit ByteStream(std::string_view bytes);
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    int Handle() const { return near_; }

private:
    int near_ = -1;
    int far_ = -1;
};
