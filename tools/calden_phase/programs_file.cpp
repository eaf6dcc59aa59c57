#include "programs_file.hpp"

#include <nlohmann/json.hpp>

#include "support/json_layout.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t WORD_HEX_DIGITS = 8;
/// Tiles are objects inside the root's "tiles" array.
constexpr std::size_t TILE_DEPTH = 2;

}  // namespace

void write_programs_file(std::ostream& out, const PhasePrograms& programs) {
  Json tiles = Json::array();
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    const auto& program = programs.programs[tile];
    if (!program) continue;
    Json words = Json::array();
    for (const Word word : *program) words.push_back("0x" + hex_digits(word, WORD_HEX_DIGITS));
    const std::uint32_t horizon =
        tile < programs.tile_event_cycles.size() ? programs.tile_event_cycles[tile] : 0;
    tiles.push_back({{"tile", tile}, {"event_cycles", horizon}, {"words", std::move(words)}});
  }
  write_json(out, Json{{"horizon_cycles", programs.event_cycles}, {"tiles", std::move(tiles)}},
             TILE_DEPTH);
}

}  // namespace calden::tools
