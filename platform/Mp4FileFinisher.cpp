/*
 * Opens a movie file read-write and wraps the descriptor in DescriptorFile, the Mp4File that the
 * core finisher reads and rewrites through. Any reason the finisher gives becomes a sentence
 * naming the file. DescriptorFile reports system failures as std::system_error and closes the
 * descriptor when it goes.
 */
#include "platform/Mp4FileFinisher.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Mp4Finisher.h"

namespace {

[[noreturn]] void throwErrno() { throw std::system_error(errno, std::generic_category()); }

// The movie file through a descriptor opened for update; closed when done.
class DescriptorFile final : public Mp4File {
public:
    explicit DescriptorFile(int descriptor) : descriptor_(descriptor) {}
    ~DescriptorFile() override { ::close(descriptor_); }
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;

    std::uint64_t size() override {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) throwErrno();
        return static_cast<std::uint64_t>(status.st_size);
    }

    void read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread may return fewer bytes than asked, so the loop resumes at offset + done; EINTR
            // is retried.
            const ssize_t n =
                ::pread(descriptor_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno();
            // The file shrank under us: nothing sensible to read.
            if (n == 0) throw std::system_error(std::make_error_code(std::errc::io_error));
            done += static_cast<std::size_t>(n);
        }
    }

    void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno();
            done += static_cast<std::size_t>(n);
        }
    }

    // An ftruncate interrupted by a signal is retried; any other failure throws.
    void truncate(std::uint64_t size) override {
        while (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0)
            if (errno != EINTR) throwErrno();
    }

    void sync() override {
        // fsync is what makes each synced step reach the disk.
        if (::fsync(descriptor_) != 0) throwErrno();
    }

private:
    int descriptor_;
};

} // namespace

std::optional<std::string> finishFragmentedMp4(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    int descriptor = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of any child process; an interrupted open is retried.
        descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return "Couldn't finish the movie \u201c" + name + "\u201d: " + std::generic_category().message(errno) + ".";
    // The descriptor is owned from here, so every return below closes it.
    DescriptorFile movie(descriptor);
    struct stat status {};
    // Refuses anything but a regular file, such as a FIFO or a device, before a byte is read.
    if (::fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode))
        return "Couldn't finish the movie \u201c" + name + "\u201d: it is not a file.";
    if (const auto reason = finishFragmentedMp4(movie))
        return "Couldn't finish the movie \u201c" + name + "\u201d: " + *reason + ".";
    return std::nullopt;
}
