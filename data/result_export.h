// Files of float32 records (stash files, data channels written with
// `print #-n`) converted for other programs: CSV and TSV with a header row,
// or a NumPy .npy array. The names and the number of columns come from the
// description beside the file (NAME.json) when there is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskal {

enum class ExportFormat { kCsv, kTsv, kNpy };

struct ExportRequest {
  std::string input;
  ExportFormat format = ExportFormat::kCsv;
  int columns = 0;                 // 0: not given
  std::vector<std::string> names;  // empty: not given
  std::string output;  // empty: the input's name and the format's extension; "-": stdout
};

struct ExportResult {
  // 0 done; 1 the conversion failed; 2 the request lacks what it needs.
  int status = 0;
  std::string message;  // what went wrong, or what was written
  std::string output;   // the name written (or "-")
};

// The default output name: the input's name with .csv, .tsv or .npy added.
std::string export_output_name(const std::string& input, ExportFormat format);

// Converts the file. The output is written beside its final name and put
// in its place only when whole: a failure leaves no output behind (and a
// file of that name as it was).
ExportResult export_records(const ExportRequest& request);

// The .npy header (magic, version 1.0, the header's length and its dict,
// padded with blanks to a multiple of 64 bytes and ended by a line feed)
// of a little-endian float32 array of `rows` x `columns`.
std::string npy_header(std::uint64_t rows, std::uint64_t columns);

// A REAL as CSV and TSV write it: 9 significant digits (nan, inf, -inf for
// the values that are no numbers).
std::string export_real(float value);

}  // namespace veskal
