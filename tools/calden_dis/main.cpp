// calden-dis: reads exchange instruction words in hexadecimal and prints
// the decoded listing. Exit status 1 for bad arguments or input, 2 when
// the library refuses to decode the words.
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

int report(std::string_view message, int status) {
  std::cerr << "calden-dis: " << message << '\n';
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace calden;
  const auto options = dis::parse_options(argc, argv);
  if (!options) return report(options.error(), EXIT_BAD_INPUT);
  if (options->help) {
    std::cout << dis::help_text();
    return EXIT_SUCCESS;
  }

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
  if (!std::cout.flush()) return report("cannot write the listing", EXIT_BAD_INPUT);
  return EXIT_SUCCESS;
}
