// calden-dis: reads exchange instruction words in hexadecimal and prints
// the decoded listing. Exit status 1 for bad arguments or input, 2 when
// the library refuses to decode the words, 4 when the listing cannot be
// written.
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/encoding/exchange_error.hpp"
#include "support/listing.hpp"
#include "options.hpp"
#include "word_input.hpp"

namespace {

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_DECODING_FAILED = 2;
constexpr int EXIT_FAILED = 4;

int report(std::string_view message, int status) {
  std::cerr << "calden-dis: " << message << '\n';
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace calden;
  const auto command_line = dis::parse_options(argc, argv);
  if (!command_line) return report(command_line.error(), EXIT_BAD_INPUT);
  if (!command_line->options) {
    std::cout << command_line->text;
    return std::cout.flush() ? EXIT_SUCCESS : EXIT_FAILED;
  }
  const dis::Options* options = &*command_line->options;

  std::vector<Word> words;
  if (auto read = dis::read_word_files(options->inputs, words); !read) {
    return report(read.error(), EXIT_BAD_INPUT);
  }
  const auto diagnostic = diagnostic::diagnose_plan_program(words, options->base_address);
  if (!diagnostic) {
    return report("cannot decode the words: " + to_string(diagnostic.error()),
                  EXIT_DECODING_FAILED);
  }

  switch (options->format) {
    case dis::OutputFormat::Text:
      tools::write_text_listing(std::cout, *diagnostic, words);
      break;
    case dis::OutputFormat::Json:
      tools::write_json_listing(std::cout, *diagnostic, words);
      break;
  }
  if (!std::cout.flush()) return report("cannot write the listing", EXIT_FAILED);
  return EXIT_SUCCESS;
}
