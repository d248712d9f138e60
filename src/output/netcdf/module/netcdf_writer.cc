// The netCDF tables' writer, in the module of its own that the program
// loads only when a run asks for netCDF: the netCDF library and the libraries
// beneath it map a large address space at load, which a run of any other
// format must not pay (nor fail on under an address-space limit).

#include <errno.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <netcdf.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>


#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fatal.h"
#include "base/stop_signals_blocked.h"
#include "output/netcdf/module/netcdf_encoder.h"
#include "output/netcdf/module/netcdf_writer.h"
#include "output/netcdf/module/plane_deflate.h"
#include "output/netcdf/netcdf_module.h"
#include "output/netcdf/netcdf_table.h"

namespace veskaron::netcdf_module {
namespace {

nc_type library_type(NcType type) {
  switch (type) {
    case NcType::kDouble: return NC_DOUBLE;
    case NcType::kInt8: return NC_BYTE;
    case NcType::kUInt8: return NC_UBYTE;
    case NcType::kInt16: return NC_SHORT;
    case NcType::kUInt16: return NC_USHORT;
    case NcType::kInt32: return NC_INT;
    case NcType::kUInt32: return NC_UINT;
    case NcType::kInt64: return NC_INT64;
  }
  return NC_NAT;
}

// The integer fill value in the variable's own type, or false when the type
// cannot hold it.
template <class T>
bool narrow_fill(std::int64_t value, unsigned char* out) {
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (value > 0 && static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max())) {
    return false;
  }
  const T narrow = static_cast<T>(value);
  std::memcpy(out, &narrow, sizeof narrow);
  return true;
}

bool typed_fill(NcType type, std::int64_t value, unsigned char* out) {
  switch (type) {
    case NcType::kInt8: return narrow_fill<std::int8_t>(value, out);
    case NcType::kUInt8: return narrow_fill<std::uint8_t>(value, out);
    case NcType::kInt16: return narrow_fill<std::int16_t>(value, out);
    case NcType::kUInt16: return narrow_fill<std::uint16_t>(value, out);
    case NcType::kInt32: return narrow_fill<std::int32_t>(value, out);
    case NcType::kUInt32: return narrow_fill<std::uint32_t>(value, out);
    case NcType::kInt64: return narrow_fill<std::int64_t>(value, out);
    case NcType::kDouble: return false;
  }
  return false;
}

// The library prints its error stack unless told not to, and the telling
// holds for the calling thread only; a table may be made on one thread and
// closed on another. Once a thread: each telling is a library call that
// allocates, and one made where memory has run out crashes in the library.
void quiet_library_errors() {
  thread_local bool quiet = false;
  if (quiet) return;
  quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
}

bool file_system_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A compressed file's rows: one group gathered while the one before is
// encoded. Each deflating thread holds its shuffled bytes and shares the
// compressors: a thread and a compressor for each of many CPUs took the
// run with as many row workers past its memory bound, for little time
// saved.
constexpr unsigned kMaxEncoderThreads = 6;

constexpr std::size_t kMetadataCacheBytes = 256 * 1024;
// What closing a file may add to it beyond the metadata cache: the index
// nodes, object headers and the trajectories' strings.
constexpr std::size_t kCloseRoom = 768 * 1024;

struct Attribute {
  std::string name;
  nc_type type = NC_CHAR;
  std::string text;
  double real = 0;
  long long integer = 0;
};

struct TableState {
  std::string name;
  std::string path;
  // While the file is defined, and again at the close for the trajectories
  // and attributes.
  int ncid = -1;
  // In between the rows go in as stored chunks through the HDF5 library,
  // on the datasets the netCDF library made.
  hid_t file = H5I_INVALID_HID;
  std::vector<hid_t> datasets;
  hid_t obs_scale = H5I_INVALID_HID;  // the dataset behind the `obs` dimension
  bool open = false;

  std::vector<NcType> types;
  std::vector<std::size_t> sizes;
  std::vector<std::array<unsigned char, 8>> fills;  // pads the last chunk
  std::vector<RowGroup> groups;  // two when compressed, else one
  std::size_t current = 0;       // the group being gathered
  bool encoding = false;         // the other group is with the encoder
  std::unique_ptr<ChunkEncoder> encoder;  // after groups: it stops first
  std::size_t chunk_rows = 0;
  std::uint64_t rows_submitted = 0;
  std::uint64_t rows = 0;  // appended
  // Rows whose chunks every column holds: after a failed write the file
  // ends there.
  std::uint64_t rows_stored = 0;
  bool failed = false;  // a library call failed: nothing more is written
  std::uint64_t size_limit = 0;  // the rows' end under a file size limit; 0: none
  int room_fd = -1;  // the file once more, for its room (make_room); -1: none

  std::vector<std::string> trajectory_names;
  std::vector<std::string> label_versions;
  std::vector<int> row_sizes;
  bool trajectory_open = false;
  std::uint64_t trajectory_first_row = 0;
  std::vector<Attribute> attributes;  // written at the close

  ~TableState() {
    abandon();
    if (room_fd >= 0) ::close(room_fd);
  }

  // Runs one netCDF call; a failure closes the file and stops the run.
  template <class Call>
  void call(const char* verb, const char* what, Call&& library_call) {
    errno = 0;
    const int status = library_call();
    if (status != NC_NOERR) fail(status, errno, verb, what);
  }

  // Runs one HDF5 call, which fails with a negative result.
  template <class Call>
  auto h5(const char* verb, const char* what, Call&& library_call) {
    errno = 0;
    const auto result = library_call();
    if (result < 0) fail(NC_EHDFERR, errno, verb, what);
    return result;
  }

  [[noreturn]] void fail(int status, int error, const char* verb, const char* what) {
    // The library's status says little about the cause (a full device can
    // come back as EACCES): errno, as the failed system call left it, says
    // more; a positive status is a system error number passed through, but
    // one that stands for the library's own guess (a create that ran out of
    // descriptors comes back as EACCES) where errno names a want of some
    // resource.
    const bool resource = file_system_full(error) || error == EMFILE || error == ENFILE ||
                          error == ENOMEM || error == EROFS || error == EIO;
    if (!resource && status > 0) error = status;
    failed = true;
    // The encoder's threads and buffers go first: the memory is the likeliest
    // thing missing, and the early close needs some.
    encoder.reset();
    if (error == ENOMEM || status == NC_ENOMEM) throw out_of_memory();
    const bool full = file_system_full(error);
    std::string message = std::string(what) + " failed: ";
    message += resource || status > 0 ? std::strerror(error) : nc_strerror(status);
    if (!resource && error != 0 && status < 0) message += std::string(" (") + std::strerror(error) + ")";
    fatal_stop(full ? kErrorDiskFull : kErrorAccessDenied, verb, name, message);
  }

  void abandon() noexcept {
    open = false;
    encoder.reset();
    for (hid_t& d : datasets) {
      if (d >= 0) (void)H5Dclose(d);
      d = H5I_INVALID_HID;
    }
    if (obs_scale >= 0) (void)H5Dclose(obs_scale);
    obs_scale = H5I_INVALID_HID;
    if (file >= 0) (void)H5Fclose(file);
    file = H5I_INVALID_HID;
    if (ncid >= 0) (void)nc_abort(ncid);
    ncid = -1;
  }

  void put_text(int varid, const char* attribute, std::string_view text, const char* verb) {
    call(verb, "attribute", [&] { return nc_put_att_text(ncid, varid, attribute, text.size(), text.data()); });
  }

  // The pipeline of a column's dataset; anything but shuffle then deflate
  // at the level asked for is a file this writer cannot fill.
  Pipeline pipeline_of(hid_t dataset, int level, const char* verb) {
    const hid_t plist = h5(verb, "define", [&] { return H5Dget_create_plist(dataset); });
    Pipeline p;
    bool known = true;
    const int filters = H5Pget_nfilters(plist);
    for (int i = 0; i < filters && known; ++i) {
      unsigned flags = 0;
      std::size_t values = 8;
      unsigned params[8] = {};
      unsigned config = 0;
      char filter_name[64];
      const H5Z_filter_t id = H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &values, params,
                                             sizeof filter_name, filter_name, &config);
      if (id == H5Z_FILTER_SHUFFLE && i == 0) {
        p.shuffle = true;
      } else if (id == H5Z_FILTER_DEFLATE && values >= 1 && p.deflate == 0) {
        p.deflate = static_cast<int>(params[0]);
      } else {
        known = false;
      }
    }
    hsize_t chunk = 0;
    const bool chunked = H5Pget_chunk(plist, 1, &chunk) == 1 && chunk == chunk_rows;
    (void)H5Pclose(plist);
    if (filters < 0 || !known || !chunked || p.deflate != level || p.shuffle != (level > 0)) {
      fail(NC_EFILTER, 0, verb, "define");
    }
    return p;
  }

  // A group of chunks that fails half-way leaves a column's index that the
  // library cannot cut back again, and the file could not be closed: the
  // room the group and the metadata it brings take is made sure of first.
  // Under a file size limit the rows stop short of it by the room that
  // closing the file takes; on a full disk they stop where no room for
  // them can be reserved past the file's end.
  void make_room(std::uint64_t bytes, const char* verb) {
    make_memory_room(verb);
    if (room_fd < 0 && size_limit == 0) return;
    struct stat st;
    if ((room_fd >= 0 ? ::fstat(room_fd, &st) : ::stat(path.c_str(), &st)) != 0) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size_limit > 0 && size + bytes > size_limit) fail(NC_EHDFERR, EFBIG, verb, "write");
    if (room_fd < 0) return;
    if (::fallocate(room_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size),
                    static_cast<off_t>(bytes + kMetadataCacheBytes)) != 0) {
      const int error = errno;
      if (file_system_full(error)) fail(NC_EHDFERR, error, verb, "write");
      // A file system without reservations: the writes meet what they meet.
      ::close(room_fd);
      room_fd = -1;
    }
  }

  // The storage library does not survive every allocation that fails within
  // it (it frees what it never had): it is called only once blocks of the
  // sizes it takes, and more of them than one group of chunks needs, could
  // be had on this thread; they are given back at once, to the same heap.
  void make_memory_room(const char* verb) {
    constexpr std::size_t kBlocks = 32;
    constexpr std::size_t kBlockBytes = 64 * 1024;
    std::array<void*, kBlocks> blocks{};
    bool had = true;
    for (void*& b : blocks) {
      b = std::malloc(kBlockBytes);
      if (b == nullptr) {
        had = false;
        break;
      }
    }
    for (void* b : blocks) std::free(b);
    if (!had) fail(NC_ENOMEM, ENOMEM, verb, "write");
  }

  // Hands every column's chunk of rows [first_row, first_row + rows) to the
  // library: data(c) its bytes, bytes(c) their number.
  template <class Data, class Bytes>
  void write_chunks(std::uint64_t first_row, std::size_t count, Data&& data, Bytes&& bytes, const char* verb) {
    std::uint64_t group = 0;
    for (std::size_t c = 0; c < datasets.size(); ++c) group += bytes(c);
    make_room(group, verb);
    const hsize_t offset[1] = {first_row};
    const hsize_t extent[1] = {first_row + count};
    for (std::size_t c = 0; c < datasets.size(); ++c) {
      h5(verb, "write", [&] { return H5Dset_extent(datasets[c], extent); });
      h5(verb, "write", [&] { return H5Dwrite_chunk(datasets[c], H5P_DEFAULT, 0, offset, bytes(c), data(c)); });
    }
    rows_stored = first_row + count;
  }

  void write_raw(const ColumnBlock& block, std::size_t first, std::uint64_t first_row, std::size_t count,
                 const char* verb) {
    write_chunks(
        first_row, count,
        [&](std::size_t c) { return static_cast<const unsigned char*>(block.data(c)) + first * sizes[c]; },
        [&](std::size_t c) { return chunk_rows * sizes[c]; }, verb);
  }

  // The gathered group goes to the library (uncompressed) or to the encoder.
  void submit_current(const char* verb) {
    RowGroup& group = groups[current];
    const std::size_t n = group.values.rows();
    if (n == 0) return;
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      auto* values = static_cast<unsigned char*>(group.values.data(c));
      for (std::size_t r = n; r < chunk_rows; ++r) std::memcpy(values + r * sizes[c], fills[c].data(), sizes[c]);
    }
    group.first_row = rows_submitted;
    rows_submitted += n;
    if (!encoder) {
      write_raw(group.values, 0, group.first_row, n, verb);
      group.values.clear();
      return;
    }
    if (encoding) finish_encoding(verb);
    encoder->submit(group.values);
    encoding = true;
    current = 1 - current;
  }

  // Waits for the group with the encoder and hands its chunks to the library.
  void finish_encoding(const char* verb) {
    encoder->wait();
    encoding = false;
    RowGroup& group = groups[1 - current];
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      if (encoder->chunk_bytes(c) == 0) fail(NC_EFILTER, 0, verb, "compression");
    }
    write_chunks(
        group.first_row, group.values.rows(), [&](std::size_t c) { return encoder->chunk(c); },
        [&](std::size_t c) { return encoder->chunk_bytes(c); }, verb);
    group.values.clear();
  }

  void gather(const ColumnBlock& block, std::size_t first, std::size_t count) {
    ColumnBlock& gathered = groups[current].values;
    const std::size_t at = gathered.rows();
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      std::memcpy(static_cast<unsigned char*>(gathered.data(c)) + at * sizes[c],
                  static_cast<const unsigned char*>(block.data(c)) + first * sizes[c], count * sizes[c]);
    }
    gathered.set_rows(at + count);
  }

  void end_trajectory(const char* verb) {
    if (!trajectory_open) return;
    trajectory_open = false;
    const std::uint64_t count = rows - trajectory_first_row;
    if (count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) fail(NC_ERANGE, 0, verb, "rowSize");
    row_sizes.back() = static_cast<int>(count);
  }

  // Everything still to be written, then the close; throws FatalStop. An
  // early end (why not empty) says so in the global attributes; after a
  // failed call only the rows already stored are kept.
  void finish_file(std::string_view why = {}) {
    quiet_library_errors();
    const char* verb = "CLOSE";
    end_trajectory(verb);
    if (!failed) {
      submit_current(verb);
      if (encoding) finish_encoding(verb);
    } else {
      encoder.reset();
      encoding = false;
      rows = rows_stored;
      clip_trajectories();
    }
    // The unwritten dimension's own dataset sets the length readers see.
    const hsize_t extent[1] = {rows};
    for (const hid_t d : datasets) h5(verb, "write", [&] { return H5Dset_extent(d, extent); });
    h5(verb, "write", [&] { return H5Dset_extent(obs_scale, extent); });
    for (hid_t& d : datasets) h5(verb, "close", [&] { return H5Dclose(std::exchange(d, H5I_INVALID_HID)); });
    h5(verb, "close", [&] { return H5Dclose(std::exchange(obs_scale, H5I_INVALID_HID)); });
    h5(verb, "close", [&] { return H5Fclose(std::exchange(file, H5I_INVALID_HID)); });
    encoder.reset();  // the buffers' memory, before the library's for the rest
    groups.clear();

    make_memory_room(verb);
    call(verb, "open", [&] { return nc_open(path.c_str(), NC_WRITE, &ncid); });
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {trajectory_names.size()};
    call(verb, "define", [&] { return nc_redef(ncid); });
    const int names = define_texts(kTrajectoryNameVariable, trajectory_names, verb);
    const int versions = define_texts(kLabelVersionVariable, label_versions, verb);
    call(verb, "define", [&] { return nc_enddef(ncid); });
    if (count[0] > 0) {
      write_texts(names, trajectory_names, verb);
      write_texts(versions, label_versions, verb);
      int varid = -1;
      call(verb, "write", [&] { return nc_inq_varid(ncid, "rowSize", &varid); });
      call(verb, "write", [&] { return nc_put_vara_int(ncid, varid, start, count, row_sizes.data()); });
      put_text(NC_GLOBAL, "data_files", nc_data_files_text(trajectory_names, label_versions), verb);
    }
    for (const Attribute& a : attributes) {
      const char* att = a.name.c_str();
      if (a.type == NC_CHAR) {
        put_text(NC_GLOBAL, att, a.text, verb);
      } else if (a.type == NC_DOUBLE) {
        call(verb, "attribute", [&] { return nc_put_att_double(ncid, NC_GLOBAL, att, NC_DOUBLE, 1, &a.real); });
      } else {
        call(verb, "attribute", [&] { return nc_put_att_longlong(ncid, NC_GLOBAL, att, NC_INT64, 1, &a.integer); });
      }
    }
    if (!why.empty()) {
      put_text(NC_GLOBAL, "ends_early", why, verb);
      const long long kept = static_cast<long long>(rows);
      call(verb, "attribute", [&] { return nc_put_att_longlong(ncid, NC_GLOBAL, "ends_after_rows", NC_INT64, 1, &kept); });
    }
    call(verb, "close", [&] { return nc_close(std::exchange(ncid, -1)); });
    open = false;
  }

  // The trajectories cut to the rows stored, so that their sizes add up to
  // the file's rows.
  void clip_trajectories() {
    std::uint64_t left = rows;
    for (int& size : row_sizes) {
      const auto n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
      size = static_cast<int>(n);
      left -= n;
    }
  }

  // One text a trajectory as a character array (trajectory, length): a
  // fixed-length array every reader reads, and dask can chunk. Returns the
  // variable.
  int define_texts(const NcTrajectoryVariable& variable, const std::vector<std::string>& texts, const char* verb) {
    const std::string name(variable.name);
    const std::string length_dimension(variable.length_dimension);
    std::size_t longest = 1;  // a dimension of length 0 would be unlimited
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    int dims[2] = {-1, -1};
    int varid = -1;
    call(verb, "define", [&] { return nc_inq_dimid(ncid, "trajectory", &dims[0]); });
    call(verb, "define", [&] { return nc_def_dim(ncid, length_dimension.c_str(), longest, &dims[1]); });
    call(verb, "define", [&] { return nc_def_var(ncid, name.c_str(), NC_CHAR, 2, dims, &varid); });
    put_trajectory_attributes(varid, variable, verb);
    return varid;
  }

  void put_trajectory_attributes(int varid, const NcTrajectoryVariable& variable, const char* verb) {
    if (!variable.cf_role.empty()) put_text(varid, "cf_role", variable.cf_role, verb);
    put_text(varid, "long_name", variable.long_name, verb);
    if (!variable.sample_dimension.empty()) put_text(varid, "sample_dimension", variable.sample_dimension, verb);
  }

  void write_texts(int varid, const std::vector<std::string>& texts, const char* verb) {
    int dim[2] = {-1, -1};
    std::size_t longest = 0;
    call(verb, "write", [&] { return nc_inq_vardimid(ncid, varid, dim); });
    call(verb, "write", [&] { return nc_inq_dimlen(ncid, dim[1], &longest); });
    std::vector<char> chars(texts.size() * longest, '\0');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::memcpy(chars.data() + i * longest, texts[i].data(), texts[i].size());
    }
    const std::size_t start[2] = {0, 0};
    const std::size_t count[2] = {texts.size(), longest};
    call(verb, "write", [&] { return nc_put_vara_text(ncid, varid, start, count, chars.data()); });
  }
};

// The table behind NetcdfTable's methods.
class LibraryTable final : public ModuleTable {
 public:
  LibraryTable() = default;
  LibraryTable(const LibraryTable&) = delete;
  LibraryTable& operator=(const LibraryTable&) = delete;
  ~LibraryTable() override { close_quietly(); }

  void create(const std::string& path, std::string name, std::span<const NcColumn> columns,
              const NcOptions& options);
  void set_text_attribute(std::string_view attribute, std::string_view text) override;
  void set_real_attribute(std::string_view attribute, double value) override;
  void set_integer_attribute(std::string_view attribute, std::int64_t value) override;
  void begin_trajectory(std::string_view name, std::string_view label_version) override;
  void end_trajectory() override;
  void append(const ColumnBlock& block) override;
  void close() override;
  std::int64_t close_early(std::string_view why) noexcept override;
  void close_quietly() noexcept;
  bool is_open() const override;
  std::uint64_t rows() const override { return state_ ? state_->rows : 0; }
  std::size_t trajectories() const override { return state_ ? state_->trajectory_names.size() : 0; }

 private:
  std::unique_ptr<TableState> state_;
};

}  // namespace

// The library takes a flock() of its own on the file it creates; a run holds
// its table's lock on a descriptor of its own, and the library's lock on that
// same file would then fail. The run's lock is the one that guards the file.
// A converter of local files reads no configuration or credentials of the
// network access the library also offers: its rc files are skipped, and its
// cloud credentials are looked for under a folder that cannot hold them.
// The storage library's exit handler would flush a file a failed close left
// open, at the name of a table already given up: the run closes its files
// itself.
void prepare_library() {
  static const bool done = [] {
    (void)H5dont_atexit();
    return ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1) == 0 && ::setenv("NCRCENV_IGNORE", "1", 1) == 0 &&
           ::setenv("NC_TEST_AWS_DIR", "/dev/null", 1) == 0;
  }();
  (void)done;
}

// The types, sizes and fill values of the columns' variables.
static void take_column_facts(TableState& s, std::span<const NcColumn> columns) {
  for (const NcColumn& column : columns) {
    std::array<unsigned char, 8> fill{};
    if (column.type == NcType::kDouble) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      std::memcpy(fill.data(), &nan, sizeof nan);
    } else if (column.integer_fill && !typed_fill(column.type, *column.integer_fill, fill.data())) {
      throw std::invalid_argument("NetcdfTable::create: fill value outside the type of " + column.name);
    }
    s.types.push_back(column.type);
    s.sizes.push_back(nc_type_bytes(column.type));
    s.fills.push_back(fill);
  }
}

// The dimensions and the trajectory variables of the ragged array; returns
// the obs dimension.
static int define_trajectories(TableState* s, const std::string& path, const char* verb) {
  s->call(verb, "create", [&] { return nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &s->ncid); });
  const int ncid = s->ncid;
  int obs_dim = -1;
  int trajectory_dim = -1;
  s->call(verb, "define", [&] { return nc_def_dim(ncid, "obs", NC_UNLIMITED, &obs_dim); });
  s->call(verb, "define", [&] { return nc_def_dim(ncid, "trajectory", NC_UNLIMITED, &trajectory_dim); });

  // trajectory_name and label_version follow at the close, when the
  // longest of their texts is known.
  int varid = -1;
  const std::string name(kRowSizeVariable.name);
  s->call(verb, "define", [&] { return nc_def_var(ncid, name.c_str(), NC_INT, 1, &trajectory_dim, &varid); });
  s->put_trajectory_attributes(varid, kRowSizeVariable, verb);
  return obs_dim;
}

// One variable a column, chunked for appending, with its filters and
// attributes.
static void define_columns(TableState* s, std::span<const NcColumn> columns,
                           const NcOptions& options, int obs_dim, const char* verb) {
  const int ncid = s->ncid;
  int varid = -1;
  const std::size_t chunk[1] = {s->chunk_rows};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const NcColumn& column = columns[c];
    s->call(verb, "define", [&] {
      return nc_def_var(ncid, column.name.c_str(), library_type(column.type), 1, &obs_dim, &varid);
    });
    s->call(verb, "define", [&] { return nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunk); });
    if (options.deflate_level > 0) {
      s->call(verb, "define", [&] { return nc_def_var_deflate(ncid, varid, 1, 1, options.deflate_level); });
    }
    // The library's cache would hold 16 MB of each variable; it sees no rows.
    const std::size_t chunk_bytes = s->chunk_rows * s->sizes[c];
    s->call(verb, "define", [&] { return nc_set_var_chunk_cache(ncid, varid, chunk_bytes, 1, 1.0f); });
    if (column.type == NcType::kDouble || column.integer_fill) {
      s->call(verb, "define", [&] { return nc_def_var_fill(ncid, varid, NC_FILL, s->fills[c].data()); });
    } else {
      s->call(verb, "define", [&] { return nc_def_var_fill(ncid, varid, NC_NOFILL, nullptr); });
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"standard_name", &column.standard_name}, {"long_name", &column.long_name},
        {"units", &column.units},                 {"comment", &column.comment},
        {"column_name", &column.column_name},     {"C_format", &column.c_format},
        {"coordinates", &column.coordinates},     {"grid_mapping", &column.grid_mapping},
    };
    for (const auto& [attribute, text] : texts) {
      if (!text->empty()) s->put_text(varid, attribute, *text, verb);
    }
  }
}

static void put_attributes(TableState* s, int varid, std::span<const NcAttribute> attributes, const char* verb) {
  for (const NcAttribute& a : attributes) {
    if (a.is_real) {
      s->call(verb, "attribute",
              [&] { return nc_put_att_double(s->ncid, varid, a.name.c_str(), NC_DOUBLE, 1, &a.real); });
    } else {
      s->put_text(varid, a.name.c_str(), a.text, verb);
    }
  }
}

// Variables of no values, for their attributes: each reads as the
// library's fill value, the same in every file, so that readers that
// combine files find them equal.
static void define_containers(TableState* s, std::span<const NcContainer> containers, const char* verb) {
  for (const NcContainer& container : containers) {
    int varid = -1;
    s->call(verb, "define", [&] { return nc_def_var(s->ncid, container.name.c_str(), NC_INT, 0, nullptr, &varid); });
    put_attributes(s, varid, container.attributes, verb);
  }
}

static void define_globals(TableState* s, const NcOptions& options, const char* verb) {
  put_attributes(s, NC_GLOBAL, nc_file_attributes(options), verb);
  s->call(verb, "define", [&] { return nc_close(std::exchange(s->ncid, -1)); });

}

// The datasets the netCDF library defined, opened through HDF5 for the
// chunk writes; returns each column's filter pipeline.
static std::vector<Pipeline> open_datasets(TableState* s, const std::string& path,
                                           std::span<const NcColumn> columns, int deflate_level,
                                           const char* verb) {
  // The rows bypass the netCDF library: they reach the datasets it defined
  // as whole chunks, already filtered, so that deflating them can take
  // several threads while the library is only ever called from this one.
  const hid_t access = s->h5(verb, "open", [] { return H5Pcreate(H5P_FILE_ACCESS); });
  (void)H5Pset_file_locking(access, false, true);
  // The chunk index grows with the file, and the library's metadata cache
  // with it. The cache counts an index node by its size in the file, where
  // the node takes several times that in memory, so a cache of the default
  // size let the run grow with the file. Appending touches only the last
  // nodes of each column's index, so a small fixed cache holds them with no
  // more reads (bench/RESULTS.md).
  H5AC_cache_config_t cache{};
  cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
  if (H5Pget_mdc_config(access, &cache) >= 0) {
    cache.set_initial_size = true;
    cache.initial_size = kMetadataCacheBytes;
    cache.min_size = kMetadataCacheBytes;
    cache.max_size = kMetadataCacheBytes;
    cache.incr_mode = H5C_incr__off;
    cache.flash_incr_mode = H5C_flash_incr__off;
    cache.decr_mode = H5C_decr__off;
    (void)H5Pset_mdc_config(access, &cache);
  }
  errno = 0;
  s->file = H5Fopen(path.c_str(), H5F_ACC_RDWR, access);
  const int open_error = errno;
  (void)H5Pclose(access);
  if (s->file < 0) s->fail(NC_EHDFERR, open_error, verb, "open");
  std::vector<Pipeline> pipelines;
  for (const NcColumn& column : columns) {
    s->datasets.push_back(s->h5(verb, "open", [&] { return H5Dopen2(s->file, column.name.c_str(), H5P_DEFAULT); }));
    pipelines.push_back(s->pipeline_of(s->datasets.back(), deflate_level, verb));
  }
  s->obs_scale = s->h5(verb, "open", [&] { return H5Dopen2(s->file, "obs", H5P_DEFAULT); });

  return pipelines;
}

static void start_groups(TableState* s, std::span<const NcColumn> columns,
                         const NcOptions& options, std::vector<Pipeline> pipelines) {
  const bool encoded = options.deflate_level > 0;
  s->groups.reserve(2);
  for (int g = 0; g < (encoded ? 2 : 1); ++g) s->groups.emplace_back(columns, s->chunk_rows);
  if (encoded) {
    const unsigned cpus = options.deflate_threads >= 0
                              ? static_cast<unsigned>(options.deflate_threads)
                              : std::thread::hardware_concurrency();
    const unsigned threads = cpus > 1 ? std::min(cpus, kMaxEncoderThreads) : 0;
    s->encoder = std::make_unique<ChunkEncoder>(std::move(pipelines), s->sizes, options.deflate_level, threads);
  }
}

void LibraryTable::create(const std::string& path, std::string name, std::span<const NcColumn> columns,
                         const NcOptions& options) {
  if (options.deflate_level < 0 || options.deflate_level > 9) {
    throw std::invalid_argument("NetcdfTable::create: deflate level outside 0 to 9");
  }
  close_quietly();
  prepare_library();
  quiet_library_errors();
  auto s = std::make_unique<TableState>();
  s->name = std::move(name);
  s->path = path;
  s->chunk_rows = options.deflate_level > 0 ? NetcdfTable::kChunkRows : NetcdfTable::kRawChunkRows;
  take_column_facts(*s, columns);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t room = kCloseRoom + kMetadataCacheBytes;
    s->size_limit = limit.rlim_cur > room ? limit.rlim_cur - room : 1;
  }
  const char* verb = "WRITE";
  s->make_memory_room(verb);
  const int obs_dim = define_trajectories(s.get(), path, verb);
  // Once it is made, the file once more for the room its rows take.
  s->room_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  define_columns(s.get(), columns, options, obs_dim, verb);
  define_containers(s.get(), options.containers, verb);
  define_globals(s.get(), options, verb);
  start_groups(s.get(), columns, options, open_datasets(s.get(), path, columns, options.deflate_level, verb));
  s->open = true;
  state_ = std::move(s);
}

void LibraryTable::set_text_attribute(std::string_view attribute, std::string_view text) {
  if (!is_open()) return;
  state_->attributes.push_back({std::string(attribute), NC_CHAR, std::string(text), 0, 0});
}

void LibraryTable::set_real_attribute(std::string_view attribute, double value) {
  if (!is_open()) return;
  state_->attributes.push_back({std::string(attribute), NC_DOUBLE, {}, value, 0});
}

void LibraryTable::set_integer_attribute(std::string_view attribute, std::int64_t value) {
  if (!is_open()) return;
  state_->attributes.push_back({std::string(attribute), NC_INT64, {}, 0, value});
}

void LibraryTable::begin_trajectory(std::string_view name, std::string_view label_version) {
  if (!is_open()) throw std::logic_error("NetcdfTable::begin_trajectory: table not open");
  TableState& s = *state_;
  s.end_trajectory("WRITE");
  s.trajectory_names.emplace_back(name);
  s.label_versions.emplace_back(label_version);
  s.row_sizes.push_back(0);
  s.trajectory_open = true;
  s.trajectory_first_row = s.rows;
}

void LibraryTable::end_trajectory() {
  if (is_open()) state_->end_trajectory("WRITE");
}

void LibraryTable::append(const ColumnBlock& block) {
  if (!is_open()) throw std::logic_error("NetcdfTable::append: table not open");
  TableState& s = *state_;
  if (s.failed) return;  // the rows stored so far are all the file keeps
  if (!s.trajectory_open) throw std::logic_error("NetcdfTable::append: no trajectory begun");
  if (block.columns() != s.types.size()) throw std::invalid_argument("NetcdfTable::append: other columns");
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    if (block.type(i) != s.types[i]) throw std::invalid_argument("NetcdfTable::append: other column types");
  }
  quiet_library_errors();
  std::size_t first = 0;
  std::size_t left = block.rows();
  s.rows += left;
  while (left > 0) {
    // Uncompressed, whole chunks go straight from the caller's buffers when
    // nothing waits.
    if (!s.encoder && s.groups[s.current].values.rows() == 0 && left >= s.chunk_rows) {
      s.write_raw(block, first, s.rows_submitted, s.chunk_rows, "WRITE");
      s.rows_submitted += s.chunk_rows;
      first += s.chunk_rows;
      left -= s.chunk_rows;
      continue;
    }
    const std::size_t take = std::min(left, s.chunk_rows - s.groups[s.current].values.rows());
    s.gather(block, first, take);
    first += take;
    left -= take;
    if (s.groups[s.current].values.rows() == s.chunk_rows) s.submit_current("WRITE");
  }
}

void LibraryTable::close() {
  if (!state_) return;
  // After a failed call the stop is reported: the file is only let go. A
  // close that fails keeps the table for close_early().
  if (state_->open && !state_->failed) state_->finish_file();
  state_.reset();
}

std::int64_t LibraryTable::close_early(std::string_view why) noexcept {
  std::unique_ptr<TableState> s = std::move(state_);
  if (!s || !s->open) return -1;
  try {
    s->finish_file(why);
    return static_cast<std::int64_t>(s->rows);
  } catch (...) {
    // The file cannot be made whole: the caller removes it.
    return -1;
  }
}

void LibraryTable::close_quietly() noexcept {
  std::unique_ptr<TableState> s = std::move(state_);
  if (!s || !s->open) return;
  try {
    s->finish_file();
  } catch (...) {
    // The stop that brought us here is the one reported.
  }
}

bool LibraryTable::is_open() const { return state_ != nullptr && state_->open; }

std::unique_ptr<ModuleTable> create_table(const std::string& path, std::string name,
                                          std::span<const NcColumn> columns,
                                          const NcOptions& options) {
  auto table = std::make_unique<LibraryTable>();
  table->create(path, std::move(name), columns, options);
  return table;
}

}  // namespace veskaron::netcdf_module
