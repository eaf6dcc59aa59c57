/*
 * Reads and writes the programs file as JSON. Reading parses the text, and read_document checks
 * the root's members. It then sizes the program, horizon and entry vectors to the chip's tile
 * count and hands each element of "tiles" to one TilesReader. The reader shares the document's
 * JsonPath, so every error names where it arose. Errors travel as Field values up to
 * read_programs_file, which turns them into a located one-line message. Writing walks the tiles in
 * order, skips those without a program and lays the document out with each tile on its own line.
 */
#include "programs_file.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "support/json_layout.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view TILES = "tiles";
constexpr std::string_view TILE = "tile";
constexpr std::string_view EVENT_CYCLES = "event_cycles";
constexpr std::string_view WORDS = "words";
constexpr std::array<std::string_view, 2> DOCUMENT_FIELDS{EVENT_CYCLES, TILES};
constexpr std::array<std::string_view, 3> TILE_FIELDS{TILE, EVENT_CYCLES, WORDS};

// Eight digits print every 32-bit word at full width, so 3 is written as 0x00000003.
constexpr std::size_t WORD_HEX_DIGITS = 8;
/// Tiles are objects inside the root's "tiles" array.
constexpr std::size_t TILE_DEPTH = 2;

// Cycle counts may go up to the uint32 maximum, the range of the horizon fields they are stored
// in.
constexpr NumberKind CYCLES{"a cycle count", "cycle counts",
                            std::numeric_limits<std::uint32_t>::max()};

/// The optional cycle count `key` of `object`.
Field<std::optional<std::uint32_t>> optional_cycles(const Json& object, JsonPath& path,
                                                    std::string_view key) {
  const auto found = object.find(key);
  // An absent key is an empty optional rather than an error; each caller chooses its own default.
  if (found == object.end()) return std::nullopt;
  // The key is pushed onto path while the value is read, so an error from read_number names the
  // key, not just its enclosing object.
  const Descend field(path, std::string(key));
  const auto cycles = read_number(*found, path, CYCLES);
  if (!cycles) return std::unexpected(cycles.error());
  return *cycles;
}

Field<std::vector<Word>> read_words(const Json& value, JsonPath& path) {
  if (!value.is_array()) return bad(path, "expected an array of instruction words");
  std::vector<Word> words;
  words.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    const Descend element(path, index);
    const Json& word = value[index];
    // A non-string element, such as a JSON number, fails exactly like an unreadable string, so
    // both give the one message below; parse_hex also accepts a word without the 0x prefix.
    const auto parsed = word.is_string() ? parse_hex(word.get_ref<const std::string&>())
                                         : std::unexpected(NumberError::NotANumber);
    if (!parsed) {
      return bad(path, "expected an instruction word: a 32-bit hexadecimal string, as "
                       "\"0x41800003\"");
    }
    words.push_back(*parsed);
  }
  return words;
}

/// Reads the tiles into `file`, sized for the chip, noting where each tile
/// is listed (which also names the first place of a repeated one).
class TilesReader {
 public:
  // The reader holds references into file's vectors, so read_document must size them to the tile
  // count before the first read, and file must outlive the reader.
  TilesReader(ProgramsFile& file, JsonPath& path, NumberKind tile)
      : programs_(file.programs), listed_at_(file.entries), path_(path), tile_(tile) {}

  Field<void> read(const Json& object, std::size_t index) {
    const Descend element(path_, index);
    if (!object.is_object()) return bad(path_, "expected a tile object");
    if (auto known = check_members(object, path_, TILE_FIELDS,
                                   "a tile has \"tile\", \"event_cycles\" and \"words\"");
        !known) {
      return known;
    }
    // The tile number is read first, so a repeated or out-of-range tile is reported before its
    // horizon or words are looked at.
    const auto number = tile_number(object, index);
    if (!number) return std::unexpected(number.error());
    const auto cycles = optional_cycles(object, path_, EVENT_CYCLES);
    if (!cycles) return std::unexpected(cycles.error());
    const auto words = object.find(WORDS);
    if (words == object.end()) return bad(path_, "missing field \"words\"");
    const Descend field(path_, std::string(WORDS));
    auto program = read_words(*words, path_);
    if (!program) return std::unexpected(program.error());
    // A tile can be stored only once, because tile_number rejects a repeat before this point.
    programs_.programs[*number] = std::move(*program);
    // A tile that leaves out its horizon gets 0, which then never raises the phase horizon's
    // default.
    programs_.tile_event_cycles[*number] = cycles->value_or(0);
    return {};
  }

 private:
  Field<std::size_t> tile_number(const Json& object, std::size_t index) {
    const auto found = object.find(TILE);
    if (found == object.end()) return bad(path_, "missing field \"tile\"");
    const Descend field(path_, std::string(TILE));
    const auto number = read_number(*found, path_, tile_);
    if (!number) return std::unexpected(number.error());
    // The number indexes listed_at_, relying on tile_ having bounded it below the tile count that
    // sized the vector.
    auto& first = listed_at_[*number];
    // A second listing fails and names the first: if entries 0 and 3 both name tile 5, the error
    // at entry 3 cites tiles[0].
    if (first) {
      return bad(path_, "tile " + std::to_string(*number) + " is listed twice (first as " +
                            path_text({std::string(TILES), *first}) + ")");
    }
    // Records the entry index both for duplicate detection and for ProgramsFile::entries, which
    // program_place later uses.
    first = index;
    return std::size_t{*number};
  }

  PhasePrograms& programs_;
  std::vector<std::optional<std::size_t>>& listed_at_;
  JsonPath& path_;
  NumberKind tile_;
};

Field<ProgramsFile> read_document(const Json& document, std::size_t tile_count) {
  JsonPath path;
  if (!document.is_object()) return bad(path, "expected an object with a \"tiles\" array");
  if (auto known = check_members(document, path, DOCUMENT_FIELDS,
                                 "a programs file has \"event_cycles\" and \"tiles\"");
      !known) {
    return std::unexpected(known.error());
  }
  // The phase horizon is read before the tiles but applied after them, since its default depends
  // on every tile's horizon.
  const auto event_cycles = optional_cycles(document, path, EVENT_CYCLES);
  if (!event_cycles) return std::unexpected(event_cycles.error());
  const auto tiles = document.find(TILES);
  if (tiles == document.end()) return bad(path, "missing field \"tiles\"");
  const Descend field(path, std::string(TILES));
  if (!tiles->is_array()) return bad(path, "expected an array of tiles");
  ProgramsFile file;
  PhasePrograms& programs = file.programs;
  // Each vector gets one slot per chip tile; an unlisted tile keeps no program, horizon 0 and no
  // entry.
  programs.programs.resize(tile_count);
  programs.tile_event_cycles.resize(tile_count);
  file.entries.resize(tile_count);
  TilesReader reader(file, path, tile_kind(tile_count));
  for (std::size_t index = 0; index < tiles->size(); ++index) {
    // The first failing tile stops the read, and the partly filled file is dropped.
    if (auto tile = reader.read((*tiles)[index], index); !tile) {
      return std::unexpected(tile.error());
    }
  }
  const auto& cycles = programs.tile_event_cycles;
  // Without a phase horizon, tile horizons of 5 and 12 plus unlisted tiles at 0 give 12; a chip of
  // no tiles gives 0.
  programs.event_cycles =
      event_cycles->value_or(cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end()));
  return file;
}

}  // namespace

void write_programs_file(std::ostream& out, const PhasePrograms& programs) {
  Json tiles = Json::array();
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    const auto& program = programs.programs[tile];
    // Tiles without a program are left out, so the file's tile numbers need not be contiguous.
    if (!program) continue;
    Json words = Json::array();
    for (const Word word : *program) words.push_back("0x" + hex_digits(word, WORD_HEX_DIGITS));
    // A tile past the end of the horizon vector is written with horizon 0 instead of being read
    // out of range.
    const std::uint32_t horizon =
        tile < programs.tile_event_cycles.size() ? programs.tile_event_cycles[tile] : 0;
    tiles.push_back({{TILE, tile}, {EVENT_CYCLES, horizon}, {WORDS, std::move(words)}});
  }
  // TILE_DEPTH 2 expands the root object and the tiles array, so each tile object, words included,
  // sits inline on its own line.
  write_json(out, Json{{EVENT_CYCLES, programs.event_cycles}, {TILES, std::move(tiles)}},
             TILE_DEPTH);
}

std::string program_place(std::string_view text, std::string_view source, std::size_t entry) {
  // The entry is an index into "tiles", as ProgramsFile::entries holds, not a tile number.
  const JsonPath path{std::string(TILES), entry, std::string(WORDS)};
  return located(source, locate(text, path)) + path_text(path);
}

std::expected<ProgramsFile, std::string> read_programs_file(std::string_view text,
                                                            std::string_view source,
                                                            std::size_t tile_count) {
  const auto document = parse_input(text, source);
  // A parse error is already a complete message and passes through unchanged.
  if (!document) return std::unexpected(document.error());
  auto file = read_document(*document, tile_count);
  if (file) return std::move(*file);
  // A field error carries a JSON path; field_message turns it into the SOURCE:LINE:COLUMN form
  // using the original text.
  return std::unexpected(field_message(text, source, file.error()));
}

}  // namespace calden::tools
