#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace halyard {

// Bytes waiting to be used, appended at the back and consumed from the front.
class ByteQueue {
 public:
  const std::uint8_t* data() const { return bytes_.data() + begin_; }
  std::size_t size() const { return bytes_.size() - begin_; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }

  void Append(const std::uint8_t* bytes, std::size_t count);
  void Append(std::string_view text) {
    Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  void Consume(std::size_t count);
  void Clear() {
    bytes_.clear();
    begin_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
};

}  // namespace halyard
