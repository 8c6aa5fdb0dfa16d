// What the two external decoders (FFmpeg, the RAW decoder) share: the limit on how many run at
// once, the clean-up of their temporary files and the one error line shown from a child's output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// At most this many external decodes run at once, FFmpeg and RAW together.
inline constexpr std::uint32_t kExternalDecodeLimit = 4;

// Waits (without a time limit) until fewer than the limit hold a slot, then takes one.
void decode_slot_acquire();
// Gives one slot back (never below zero) and wakes one waiter.
void decode_slot_release();
// Slots held right now.
std::uint32_t decode_slots_in_use();

// Holds one slot for its lifetime, so every road out of a decoder gives it back.
class DecodeSlot {
  public:
    DecodeSlot() { decode_slot_acquire(); }
    ~DecodeSlot() { decode_slot_release(); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;
};

// Deletes the file(s); any failure is ignored.
void remove_temp_file(const std::filesystem::path& path);
void remove_temp_files(const std::vector<std::filesystem::path>& paths);

// Removes the listed files when it goes out of scope.
class TempFiles {
  public:
    void add(std::filesystem::path p) { paths_.push_back(std::move(p)); }
    ~TempFiles() { remove_temp_files(paths_); }

  private:
    std::vector<std::filesystem::path> paths_;
};

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first line of a child's error output, trimmed; "未知错误" when there is nothing.
std::string first_error_line(std::string_view stderr_bytes);

}  // namespace vistelo
