// The Linux file facility against the system itself: what it asks of the system shows in what
// the system answers, not in a recording of the calls.
#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drelko_core/platform/files.h"

namespace {

namespace fs = std::filesystem;
using drelko_core::FileError;
using drelko_core::platform::system_file_facility;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A temporary folder, removed with everything in it when released.
class TempFolder {
  public:
    TempFolder()
        : path_(fs::temp_directory_path() /
                ("tessaloop-files-" + std::to_string(std::random_device()()))) {
        fs::create_directory(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

  private:
    fs::path path_;
};

TEST(LinuxFiles, FlushingAsksTheSystemAndPassesOnItsRefusal) {
    TempFolder folder;
    // A file of the kernel's process information is a plain file that cannot be synchronised:
    // fdatasync fails there with EINVAL. Its writes rename the thread, so a thread of its own.
    struct Case {
        fs::path path;
        int code;
    };
    for (const Case& c :
         {Case{folder.path() / "firmware.uf2", 0}, Case{"/proc/thread-self/comm", EINVAL}}) {
        SCOPED_TRACE(c.path);
        std::expected<void, FileError> flushed;
        std::thread([&] {
            auto file = system_file_facility().create(c.path);
            ASSERT_TRUE(file) << file.error().debug_text();
            ASSERT_TRUE((*file)->write_all(bytes_of("flushed")));
            flushed = (*file)->flush_to_device();
            EXPECT_TRUE((*file)->close());
        }).join();

        if (c.code == 0) {
            EXPECT_TRUE(flushed) << flushed.error().debug_text();
        } else {
            ASSERT_FALSE(flushed);
            EXPECT_EQ(flushed.error().operation, "flushing " + c.path.string());
            EXPECT_EQ(flushed.error().code, c.code);
            EXPECT_EQ(flushed.error().message, std::generic_category().message(c.code));
        }
    }
}

TEST(LinuxFiles, AClosedFileLeavesTheDescriptorThatTookItsNumberAlone) {
    TempFolder folder;
    // The lowest free descriptor number, which the file will take, and after its close the
    // descriptor opened next.
    const int free_number = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(free_number, 0);
    ::close(free_number);
    auto file = system_file_facility().create(folder.path() / "firmware.uf2");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->close());
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(next, free_number) << "the descriptor opened after the close takes another number";

    file->reset();

    EXPECT_NE(::fcntl(next, F_GETFD), -1) << "releasing the closed file closed descriptor " << next;
    ::close(next);
}

// Runs `body` in a child process and answers what it wrote to its pipe; the child ends there.
std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string answer = body();
        (void)!::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) != 0;)
        if (n > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (the child did not end well)";
    return answer;
}

TEST(LinuxFiles, AShortWriteGoesOnToTheNextWriteAndItsError) {
    // With a file size limit of 1000 bytes, a write of 2500 hands over 1000 and the next one
    // fails with EFBIG (SIGXFSZ ignored, else it would end the process).
    TempFolder folder;
    const fs::path path = folder.path() / "firmware.uf2";
    std::string image(2500, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + i / 256);

    const std::string answer = in_child([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file size limit";
        auto file = system_file_facility().create(path);
        if (!file) return file.error().debug_text();
        const auto written = (*file)->write_all(bytes_of(image));
        return written ? "written" : written.error().debug_text();
    });

    EXPECT_EQ(answer, "writing " + path.string() + ": os error " + std::to_string(EFBIG) +
                          ", kind Other: " + std::generic_category().message(EFBIG));
    EXPECT_EQ(folder.read("firmware.uf2"), image.substr(0, 1000));
}

} // namespace
