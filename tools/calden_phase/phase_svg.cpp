/*
 * Draws a phase timeline as a standalone SVG document. write_phase_svg wraps the placed transfers
 * and names in a TransferText. SvgWriter then writes a caption, a cycle axis, one 24-pixel lane
 * per requested tile and a legend. Cycles map linearly onto a plot whose width is fixed when the
 * writer is built, so every lane shares one horizontal scale. Within a lane, sends, mux windows
 * and receives each get a 5-pixel row, with control ticks above the sends. Each rectangle and tick
 * carries a title element that names its transfer or control.
 */
#include "phase_svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>
#include <string>

#include "placed_request.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using diagnostic::PhaseTimeline;
using diagnostic::TileTimeline;
using diagnostic::TimelineControl;
using diagnostic::TimelineInterval;

// Geometry, in pixels.
constexpr double LABEL_WIDTH = 72;
/// The plot gets PIXELS_PER_CYCLE for each cycle of the horizon, but no
/// less than MIN_PLOT_WIDTH and no more than MAX_PLOT_WIDTH.
constexpr double MIN_PLOT_WIDTH = 1000;
// Example: a 3000-cycle horizon gives 1500 pixels; 1000 cycles would give 500, raised to 1000;
// 40000 cycles would give 20000, capped at 8000.
constexpr double MAX_PLOT_WIDTH = 8000;
constexpr double PIXELS_PER_CYCLE = 0.5;
constexpr double RIGHT_MARGIN = 24;
constexpr double HEADER_HEIGHT = 44;
constexpr double LANE_HEIGHT = 24;
constexpr double FOOTER_HEIGHT = 56;
// A lane's rows, from its top: control ticks run from 1 to 4, sends from 5 to 10, mux windows from
// 11 to 16 and receives from 17 to 22, leaving the lane's bottom line at 24 clear.
constexpr double ROW_HEIGHT = 5;
constexpr double TICK_TOP = 1;
constexpr double SEND_TOP = 5;
constexpr double MUX_TOP = 11;
constexpr double RECEIVE_TOP = 17;
constexpr double AXIS_TICK = 4;
// Keeps a zero-length interval visible as a half-pixel sliver.
constexpr double MIN_INTERVAL_WIDTH = 0.5;
/// Room for one character of a legend label, and between entries.
constexpr double LEGEND_CHARACTER_WIDTH = 5.8;
constexpr double LEGEND_GAP = 28;
constexpr double SWATCH_SIZE = 10;
/// Source colours shown in the legend's mux swatch.
constexpr std::uint16_t MUX_SWATCH_COLOURS = 3;
/// Roughly the pixels between cycle marks on the axis.
constexpr double AXIS_MARK_SPACING = 100;
constexpr int COORDINATE_DECIMALS = 2;

constexpr std::string_view SEND_COLOUR = "#204a87";
constexpr std::string_view RECEIVE_COLOUR = "#555753";
constexpr std::string_view CONTROL_COLOUR = "#000000";
constexpr std::string_view UNKNOWN_SOURCE_COLOUR = "#babdb6";
constexpr std::string_view GRID_COLOUR = "#d3d7cf";
/// Hue step between the colours of consecutive source tiles, in degrees:
/// close to the golden angle, so that neighbours differ clearly.
constexpr unsigned HUE_STEP = 137;
constexpr unsigned FULL_CIRCLE = 360;

/// `value` with at most two decimals and no trailing zeros.
std::string number(double value) {
  // Fixed notation with two decimals always contains a point, so the zero stripping stops there.
  // 100 gives "100.00", then "100.", then "100"; 0.5 gives "0.5"; 0 gives "0".
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, COORDINATE_DECIMALS);
  std::string text(buffer.data(), result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Escapes the four characters that matter in element text and in double-quoted attributes; an
// apostrophe passes through unchanged, and every attribute written here uses double quotes.
std::string xml_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string source_colour(const std::optional<std::uint16_t>& source) {
  if (!source) return std::string(UNKNOWN_SOURCE_COLOUR);
  // The hue is the tile number times 137, modulo 360: tiles 0, 1, 2 and 3 get hues 0, 137, 274 and
  // 51. A window with no known source is grey.
  return "hsl(" + std::to_string(*source * HUE_STEP % FULL_CIRCLE) + ",75%,50%)";
}

/// The cycle step between axis marks, at most `marks` of them: 1, 2 or 5
/// times a power of ten.
std::uint64_t axis_step(std::uint64_t horizon, std::uint64_t marks) {
  // Tries steps of 1, 2, 5, 10, 20, 50 and so on, returning the first one that gives at most
  // `marks` intervals. Example: for 3000 cycles and 15 marks, the step of 100 is rejected (30
  // intervals) and 200 is taken (exactly 15).
  std::uint64_t scale = 1;
  for (;;) {
    for (const std::uint64_t factor : {1u, 2u, 5u}) {
      if (horizon / (factor * scale) <= marks) return factor * scale;
    }
    scale *= 10;
  }
}

std::string tiles_text(const std::vector<std::uint16_t>& tiles) {
  std::string text;
  for (const std::uint16_t tile : tiles) {
    if (!text.empty()) text += ", ";
    text += std::to_string(tile);
  }
  // An interval with no destinations shows "?" rather than an empty list.
  return text.empty() ? "?" : text;
}

/// What a title calls an interval's transfer, by the request it carries:
/// `transfer 3 "weights"`, `transfer 3` without a name, `transfer ?` unmatched.
class TransferText {
 public:
  TransferText(std::span<const PlacedTransfer> placed, std::span<const std::string> names)
      : placed_(placed), names_(names) {}

  // Unmatched placed transfers, and request numbers past the end of names, still get text; a name
  // is quoted in only when it is present and not empty.
  [[nodiscard]] std::string operator()(const TimelineInterval& interval) const {
    const auto request = request_of(placed_, interval.transfer);
    if (!request) return "transfer ?";
    const std::string text = "transfer " + std::to_string(*request);
    if (*request >= names_.size() || names_[*request].empty()) return text;
    return text + " \"" + names_[*request] + "\"";
  }

 private:
  std::span<const PlacedTransfer> placed_;
  std::span<const std::string> names_;
};

std::string interval_title(std::string_view kind, const TimelineInterval& interval,
                           const TransferText& transfer_text) {
  // Example: `send: transfer 3 "weights", tile 2 -> 5, 7, 64 words, cycles 100..164`.
  return std::string(kind) + ": " + transfer_text(interval) + ", tile " +
         (interval.source ? std::to_string(*interval.source) : "?") + " -> " +
         tiles_text(interval.destinations) + ", " + std::to_string(interval.words) +
         " words, cycles " + std::to_string(interval.start_cycle) + ".." +
         std::to_string(interval.end_cycle);
}

std::string control_title(const TimelineControl& control) {
  const bool xpic = control.control.stream == diagnostic::IncomingControlStream::Xpic;
  return std::string(xpic ? "xpic" : "pic") + "=0x" + hex_digits(control.control.value, 1) +
         " from cycle " + std::to_string(control.cycle);
}

class SvgWriter {
 public:
  // cycles_ is at least 1, so x() never divides by zero on an empty phase. The plot width is
  // computed once here, so the axis, lanes and legend share one scale.
  SvgWriter(std::ostream& out, const PhaseTimeline& timeline, const TransferText& transfer_text)
      : out_(out),
        timeline_(timeline),
        transfer_text_(transfer_text),
        cycles_(std::max<std::uint32_t>(timeline.event_cycles, 1)),
        plot_width_(std::clamp(PIXELS_PER_CYCLE * double(cycles_), MIN_PLOT_WIDTH,
                               MAX_PLOT_WIDTH)) {}

  void write(std::span<const std::uint16_t> tiles, std::string_view caption) {
    // The height grows with the lanes: 3 tiles put the lanes' bottom at 44 + 72 = 116 and the
    // whole picture at 172 pixels.
    const double lanes_bottom = HEADER_HEIGHT + LANE_HEIGHT * double(tiles.size());
    const double width = LABEL_WIDTH + plot_width_ + RIGHT_MARGIN;
    const double height = lanes_bottom + FOOTER_HEIGHT;
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\""
         << number(height) << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height)
         << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
         << "<title>" << xml_escaped(caption) << "</title>\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
         << "<text x=\"" << number(LABEL_WIDTH) << "\" y=\"16\" font-size=\"13\">"
         << xml_escaped(caption) << "</text>\n";
    // The axis is written before the lanes, and SVG paints in document order, so its grid lines
    // lie beneath the interval rectangles.
    write_axis(HEADER_HEIGHT, lanes_bottom);
    for (std::size_t lane = 0; lane < tiles.size(); ++lane) {
      write_lane(tiles[lane], HEADER_HEIGHT + LANE_HEIGHT * double(lane));
    }
    write_legend(lanes_bottom + FOOTER_HEIGHT / 2);
    out_ << "</svg>\n";
  }

 private:
  // Linear map from cycle to pixel: with a 1500-pixel plot over 3000 cycles, cycle 1000 lands at
  // 72 + 500 = 572.
  [[nodiscard]] double x(std::uint64_t cycle) const {
    return LABEL_WIDTH + plot_width_ * double(cycle) / double(cycles_);
  }

  /// Marks every axis step along the top and bottom of the lanes, with a
  /// faint line through them.
  void write_axis(double top, double bottom) {
    out_ << "<g class=\"axis\" stroke=\"" << GRID_COLOUR << "\">\n";
    // The plot is never narrower than 1000 pixels, so at least 10 marks are allowed. The loop
    // stops at the last multiple of step that does not pass the horizon, so the final cycle gets a
    // mark only when step divides it.
    const std::uint64_t step =
        axis_step(cycles_, static_cast<std::uint64_t>(plot_width_ / AXIS_MARK_SPACING));
    for (std::uint64_t cycle = 0; cycle <= cycles_; cycle += step) {
      out_ << "<line x1=\"" << number(x(cycle)) << "\" y1=\"" << number(top - AXIS_TICK)
           << "\" x2=\"" << number(x(cycle)) << "\" y2=\"" << number(bottom + AXIS_TICK) << "\"/>\n"
           << "<text x=\"" << number(x(cycle)) << "\" y=\"" << number(top - 2 * AXIS_TICK)
           << "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#000000\">" << cycle << "</text>\n";
    }
    out_ << "<text x=\"" << number(LABEL_WIDTH + plot_width_) << "\" y=\""
         << number(bottom + 4 * AXIS_TICK)
         << "\" text-anchor=\"end\" stroke=\"none\" fill=\"#000000\">cycles</text>\n</g>\n";
  }

  [[nodiscard]] const TileTimeline* timeline_of(std::uint16_t tile) const {
    // Binary search, which relies on timeline_.tiles being sorted by tile number; a tile with no
    // timeline gives null, and its lane stays empty.
    const auto found =
        std::lower_bound(timeline_.tiles.begin(), timeline_.tiles.end(), tile,
                         [](const TileTimeline& lane, std::uint16_t t) { return lane.tile < t; });
    return found != timeline_.tiles.end() && found->tile == tile ? &*found : nullptr;
  }

  void write_lane(std::uint16_t tile, double top) {
    // The translate moves the whole group to the lane's top, so the row offsets used below are
    // measured from the lane, not from the picture.
    out_ << "<g class=\"lane\" data-tile=\"" << tile << "\" transform=\"translate(0," << number(top)
         << ")\">\n"
         << "<text x=\"" << number(LABEL_WIDTH - 8) << "\" y=\"" << number(LANE_HEIGHT - 8)
         << "\" text-anchor=\"end\">tile " << tile << "</text>\n"
         << "<line x1=\"" << number(LABEL_WIDTH) << "\" y1=\"" << number(LANE_HEIGHT) << "\" x2=\""
         << number(LABEL_WIDTH + plot_width_) << "\" y2=\"" << number(LANE_HEIGHT) << "\" stroke=\""
         << GRID_COLOUR << "\"/>\n";
    if (const TileTimeline* lane = timeline_of(tile)) {
      for (const TimelineInterval& send : lane->sends) {
        write_interval("send", send, SEND_TOP, SEND_COLOUR);
      }
      for (const TimelineInterval& window : lane->mux_windows) {
        write_interval("mux", window, MUX_TOP, source_colour(window.source));
      }
      for (const TimelineInterval& receive : lane->receives) {
        write_interval("receive", receive, RECEIVE_TOP, RECEIVE_COLOUR);
      }
      for (const TimelineControl& control : lane->controls) write_tick(control);
    }
    out_ << "</g>\n";
  }

  void write_interval(std::string_view kind, const TimelineInterval& interval, double top,
                      std::string_view colour) {
    const double left = x(interval.start_cycle);
    const double width = std::max(x(interval.end_cycle) - left, MIN_INTERVAL_WIDTH);
    out_ << "<rect class=\"" << kind << "\" x=\"" << number(left) << "\" y=\"" << number(top)
         << "\" width=\"" << number(width) << "\" height=\"" << number(ROW_HEIGHT) << "\" fill=\""
         << colour << "\"><title>" << xml_escaped(interval_title(kind, interval, transfer_text_))
         << "</title></rect>\n";
  }

  void write_tick(const TimelineControl& control) {
    const std::string at = number(x(control.cycle));
    out_ << "<line class=\"control\" x1=\"" << at << "\" y1=\"" << number(TICK_TOP) << "\" x2=\""
         << at << "\" y2=\"" << number(SEND_TOP - 1) << "\" stroke=\"" << CONTROL_COLOUR
         << "\"><title>" << xml_escaped(control_title(control)) << "</title></line>\n";
  }

  /// One entry per row of a lane: a swatch (three source colours for the
  /// mux row, a tick for the controls) and its label.
  void write_legend(double middle) {
    // The entries' order matches the switch below: entries 0 and 2 are plain swatches, entry 1 is
    // the split mux swatch and entry 3 is the control tick.
    constexpr std::array<std::string_view, 4> LABELS{"payload sent",
                                                     "mux selects a source (colour: source tile)",
                                                     "payload received", "receive control"};
    out_ << "<g class=\"legend\">\n";
    double left = LABEL_WIDTH;
    for (std::size_t entry = 0; entry < LABELS.size(); ++entry) {
      const double top = middle - SWATCH_SIZE / 2;
      switch (entry) {
        case 0:
        case 2:
          write_swatch(left, top, SWATCH_SIZE, entry == 0 ? SEND_COLOUR : RECEIVE_COLOUR);
          break;
        case 1:
          for (std::uint16_t source = 0; source < MUX_SWATCH_COLOURS; ++source) {
            // The swatch is split into three slivers, each a third of its width, coloured as
            // sources 0, 1 and 2 would be.
            const double width = SWATCH_SIZE / MUX_SWATCH_COLOURS;
            write_swatch(left + width * source, top, width, source_colour(source));
          }
          break;
        default:
          out_ << "<line x1=\"" << number(left + SWATCH_SIZE / 2) << "\" y1=\"" << number(top)
               << "\" x2=\"" << number(left + SWATCH_SIZE / 2) << "\" y2=\""
               << number(top + SWATCH_SIZE) << "\" stroke=\"" << CONTROL_COLOUR << "\"/>\n";
      }
      out_ << "<text x=\"" << number(left + SWATCH_SIZE + 4) << "\" y=\"" << number(middle + 4)
           << "\">" << xml_escaped(LABELS[entry]) << "</text>\n";
      // A label's width is estimated from its length: "payload sent" has 12 characters, so the
      // next entry starts 10 + 28 + 69.6 = 107.6 pixels further right.
      left += SWATCH_SIZE + LEGEND_GAP + LEGEND_CHARACTER_WIDTH * double(LABELS[entry].size());
    }
    out_ << "</g>\n";
  }

  void write_swatch(double left, double top, double width, std::string_view colour) {
    out_ << "<rect x=\"" << number(left) << "\" y=\"" << number(top) << "\" width=\""
         << number(width) << "\" height=\"" << number(SWATCH_SIZE) << "\" fill=\"" << colour
         << "\"/>\n";
  }

  std::ostream& out_;
  const PhaseTimeline& timeline_;
  const TransferText& transfer_text_;
  std::uint64_t cycles_;
  double plot_width_;
};

}  // namespace

void write_phase_svg(std::ostream& out, const diagnostic::PhaseTimeline& timeline,
                     std::span<const std::uint16_t> tiles, std::span<const PlacedTransfer> placed,
                     std::span<const std::string> names, std::string_view caption) {
  // The writer holds transfer_text by reference; both live until this call returns.
  const TransferText transfer_text(placed, names);
  SvgWriter(out, timeline, transfer_text).write(tiles, caption);
}

}  // namespace calden::tools
