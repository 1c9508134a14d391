// Zip archives made in memory with libzip, for tests of the installer
// hand-over: plain files, folders and entries no honest archive holds.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace vaelt::testing_support {

class ZipBuilder {
 public:
  ZipBuilder() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_ == nullptr) std::abort();
    zip_source_keep(source_);
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) std::abort();
  }
  ~ZipBuilder() {
    if (archive_ != nullptr) zip_discard(archive_);
    zip_source_free(source_);
  }
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // Stored uncompressed unless `compress`, so tests can find and damage the
  // bytes.
  ZipBuilder& file(const std::string& name, std::string content, bool compress = false) {
    add(name, std::move(content), compress);
    return *this;
  }

  ZipBuilder& folder(const std::string& name) {
    if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) std::abort();
    return *this;
  }

  // An entry made on a Unix system that is a symbolic link to `target`.
  ZipBuilder& link(const std::string& name, std::string target) {
    const zip_int64_t index = add(name, std::move(target), false);
    const zip_uint32_t mode = S_IFLNK | 0777;
    if (zip_file_set_external_attributes(archive_, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, mode << 16) != 0) {
      std::abort();
    }
    return *this;
  }

  std::vector<std::uint8_t> bytes() {
    if (zip_get_num_entries(archive_, 0) == 0) {
      // libzip writes nothing for an archive without entries; an empty
      // archive is its end record alone.
      std::vector<std::uint8_t> end(22, 0);
      end[0] = 'P';
      end[1] = 'K';
      end[2] = 5;
      end[3] = 6;
      return end;
    }
    if (zip_close(archive_) != 0) std::abort();
    archive_ = nullptr;
    zip_stat_t stat;
    if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0) std::abort();
    std::vector<std::uint8_t> out(stat.size);
    if (zip_source_read(source_, out.data(), out.size()) != static_cast<zip_int64_t>(out.size())) {
      std::abort();
    }
    zip_source_close(source_);
    return out;
  }

 private:
  zip_int64_t add(const std::string& name, std::string content, bool compress) {
    contents_.push_back(std::move(content));
    const std::string& kept = contents_.back();
    zip_source_t* data = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (data == nullptr) std::abort();
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) std::abort();
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index),
                             compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    return index;
  }

  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::deque<std::string> contents_;  // libzip reads them only when the archive is closed
};

}  // namespace vaelt::testing_support
