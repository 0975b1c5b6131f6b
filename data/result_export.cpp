/*
 * Turns a file of bare little-endian float32 records into CSV, tab-separated or NumPy text held in
 * memory, then writes it to a file or standard output. The raw bytes carry no column count, so
 * export_records takes it from a JSON description beside the input or from the request, and checks
 * the file size against it before formatting. Problems travel back as a status and message in
 * ExportResult. The output is opened only after the input has been read, checked and converted, so
 * a failure up to then leaves an existing output file untouched.
 */
#include "data/result_export.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/json_text.h"
#include "platform/files.h"

namespace veskal {

namespace {

constexpr std::size_t kRealBytes = 4;
constexpr std::size_t kNpyAlignment = 64;

// Status 1 goes with an input, description or output that fails, status 2 with a request whose
// columns are missing or disagree with the description.
ExportResult failure(int status, std::string message) {
  ExportResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// The whole file, or false with errno's text in `problem`.
bool read_file(const std::string& name, std::string& bytes, std::string& problem) {
  errno = 0;
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (!in) {
    problem = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  // The stream's error state has to be taken before fclose, which ends the stream and may change
  // errno. EIO stands in when the read failed without setting errno, so that 0 can mean success.
  const int e = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(in);
  if (e != 0) {
    problem = std::strerror(e);
    return false;
  }
  return true;
}

// The columns a description names; false with `problem` when it is no
// description of little-endian float32 records.
bool description_columns(const std::string& name, std::vector<std::string>& columns,
                         std::string& problem) {
  std::string text;
  if (!read_file(name, text, problem)) return false;
  JsonValue doc;
  if (!parse_json(text, doc, problem)) return false;
  const JsonValue* list = doc.find("columns");
  const JsonValue* record = doc.find("record");
  if (doc.kind != JsonValue::Kind::kObject || !list || list->kind != JsonValue::Kind::kArray ||
      list->items.empty() || !record) {
    problem = "no list of columns";
    return false;
  }
  for (const JsonValue& item : list->items) {
    if (item.kind != JsonValue::Kind::kString) {
      problem = "a column name that is no string";
      return false;
    }
    columns.push_back(item.text);
  }
  const JsonValue* type = record->find("type");
  const JsonValue* order = record->find("byte_order");
  const JsonValue* count = record->find("columns");
  // The count is compared as a double, the form the parser gives, so 3.5 matches no list of names.
  if (!type || type->text != "float32" || !order || order->text != "little" || !count ||
      count->kind != JsonValue::Kind::kNumber ||
      count->number != static_cast<double>(columns.size())) {
    problem = "a record that is not the columns' little-endian float32 values";
    return false;
  }
  return true;
}

// Shifting the bytes together gives the same value on a host of either byte order: 00 00 80 3F
// becomes 0x3F800000, which is 1.0. The caller must leave four bytes from `offset` on.
float real_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < kRealBytes; ++i)
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A CSV field in quotes when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& name) {
  if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the field is doubled, so a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// `names` must not be empty, since the position in a row is found modulo its size. With three
// columns, value 2 ends the first row because (2 + 1) % 3 is 0. An input without records gives the
// heading line alone.
std::string table_text(const std::string& bytes, const std::vector<std::string>& names,
                       char separator) {
  std::string out;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (c > 0) out += separator;
    out += separator == ',' ? csv_field(names[c]) : names[c];
  }
  out += '\n';
  const std::size_t values = bytes.size() / kRealBytes;
  for (std::size_t v = 0; v < values; ++v) {
    out += export_real(real_at(bytes, v * kRealBytes));
    out += (v + 1) % names.size() == 0 ? '\n' : separator;
  }
  return out;
}

bool write_all(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

// The ending is added to the whole input name, so run.dat becomes run.dat.csv and never names the
// input itself.
std::string export_output_name(const std::string& input, ExportFormat format) {
  switch (format) {
    case ExportFormat::kTsv:
      return input + ".tsv";
    case ExportFormat::kNpy:
      return input + ".npy";
    case ExportFormat::kCsv:
      break;
  }
  return input + ".csv";
}

std::string export_real(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";
  char buffer[32];
  // Nine significant digits are enough to read back the same float32; 0.1f gives 0.100000001. The
  // longest result takes about half the buffer, and to_chars ignores the locale, so the decimal
  // point is never a comma.
  const std::to_chars_result r = std::to_chars(
      buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
  return std::string(buffer, r.ptr);
}

std::string npy_header(std::uint64_t rows, std::uint64_t columns) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                     ", " + std::to_string(columns) + "), }";
  // Magic (6), version (2) and the header's length (2) come first.
  const std::size_t fixed = 10;
  const std::size_t used = fixed + dict.size() + 1;
  // Blanks bring the data to a multiple of 64 bytes. For 2 rows of 3 columns the dictionary has 59
  // characters, so 10 + 59 + 1 = 70 and 58 blanks make 128. The outer remainder adds none when the
  // length already fits.
  dict.append((kNpyAlignment - used % kNpyAlignment) % kNpyAlignment, ' ');
  dict += '\n';
  // The explicit length 8 keeps the zero byte of the version, where a plain C string would end.
  std::string out("\x93NUMPY\x01\x00", 8);
  out += static_cast<char>(dict.size() & 0xffu);
  out += static_cast<char>((dict.size() >> 8) & 0xffu);
  return out + dict;
}

ExportResult export_records(const ExportRequest& request) {
  const std::string& input = request.input;
  std::string bytes;
  std::string problem;
  if (!read_file(input, bytes, problem)) return failure(1, input + ": cannot read: " + problem);

  std::vector<std::string> names;
  const std::string description = input + ".json";
  if (file_readable(description)) {
    if (!description_columns(description, names, problem))
      return failure(1, description + ": not a description of " + input + ": " + problem);
    if (request.columns != 0 && static_cast<std::size_t>(request.columns) != names.size())
      return failure(2, "--columns " + std::to_string(request.columns) + " disagrees with " +
                            description + ", which names " + std::to_string(names.size()) +
                            " columns");
    // Names in the request replace the described ones, but only one for one.
    if (!request.names.empty()) {
      if (request.names.size() != names.size())
        return failure(2, "--names gives " + std::to_string(request.names.size()) + " names; " +
                              description + " names " + std::to_string(names.size()) + " columns");
      names = request.names;
    }
  } else if (!request.names.empty()) {
    names = request.names;
  } else if (request.columns > 0) {
    for (int c = 1; c <= request.columns; ++c) names.push_back("c" + std::to_string(c));
  } else {
    return failure(2, input + ": no description " + description +
                          " beside it says its columns: give --columns N or --names a,b,c");
  }

  // Not zero: each way of getting here leaves at least one name. For three columns a record is 12
  // bytes, so a 30-byte file is refused with 6 left over.
  const std::size_t record_bytes = names.size() * kRealBytes;
  if (bytes.size() % record_bytes != 0)
    return failure(1, input + ": " + std::to_string(bytes.size()) +
                          " bytes are no whole number of records of " +
                          std::to_string(names.size()) + " float32 values (" +
                          std::to_string(record_bytes) + " bytes each)");
  const std::size_t rows = bytes.size() / record_bytes;

  std::string text;
  if (request.format == ExportFormat::kNpy) {
    // The records are the array's data as they are: little-endian float32.
    text = npy_header(rows, names.size()) + bytes;
  } else {
    text = table_text(bytes, names, request.format == ExportFormat::kCsv ? ',' : '\t');
  }

  ExportResult done;
  done.output = request.output.empty() ? export_output_name(input, request.format) : request.output;
  done.message = std::to_string(rows) + " records of " + std::to_string(names.size()) +
                 " columns written to " + (done.output == "-" ? "standard output" : done.output);
  if (done.output == "-") {
    // Buffered output may fail only when it is flushed, so success is reported after fflush.
    if (!write_all(stdout, text) || std::fflush(stdout) != 0)
      return failure(1, std::string("standard output cannot be written: ") + std::strerror(errno));
    return done;
  }
  int errnum = 0;
  ReplacementFile out(done.output, errnum);
  if (!out.file()) return failure(1, done.output + ": cannot write: " + std::strerror(errnum));
  errno = 0;
  // Returning here skips commit, so the new file does not take the place of an old one.
  if (!write_all(out.file(), text)) {
    const int e = errno != 0 ? errno : EIO;
    return failure(1, done.output + ": cannot write: " + std::strerror(e));
  }
  if (const int e = out.commit(); e != 0)
    return failure(1, done.output + ": cannot write: " + std::strerror(e));
  return done;
}

}  // namespace veskal
