/*
 * Gives tests a private directory and whole-file reads and writes. Failures to create the
 * directory or to open a file for reading are thrown, so they end the test.
 */
#include "support/files.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tolvex::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tolvex-test-%08x", static_cast<unsigned>(entropy()));
    const fs::path candidate = fs::temp_directory_path() / name;
    // Returns false if the name already exists, which leads to another attempt; other errors
    // throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + " (is it there?)");
  Bytes bytes;
  char chunk[65536];
  // The last, short read fails but still delivers bytes, so gcount() keeps them: 70000 bytes
  // arrive as 65536 and 4464.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  return bytes;
}

std::string read_text(const fs::path& path) {
  const Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tolvex::testing
