// Runs every script under tests/scripts with the built ixo and compares standard
// output, standard error and the exit status with the expectations written in the
// script's own comments:
//   -- expect: TEXT          one line of standard output
//   -- expect stderr: TEXT   one line of standard error
//   -- expect stderr file: NAME  standard error is the bytes of the file NAME beside the
//                            script (for long output such as a deep traceback)
//   -- expect status: N      the exit status (0 when absent)
//   -- source only           do not also run the script as a compiled chunk
//   -- not under gc stress   skip the script in the build that collects at every
//                            check (a million allocations would each collect)
//   -- in a scratch directory  run in a fresh empty directory instead (the script is
//                            copied there under its own name), so the files it writes
//                            vanish with the directory
// In TEXT, \t stands for a TAB and \\ for a backslash. Each script is run in its own
// directory. A script that compiles is also compiled with ixoc (plainly and with -O)
// and run as a binary chunk: it must behave exactly as the source run did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "program_runner.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScripts = IXO_SOURCE_DIR "/tests/scripts";
const std::string kIxo = IXO_BUILD_DIR "/ixo";
const std::string kIxoc = IXO_BUILD_DIR "/ixoc";

struct Expectation {
  std::string out;
  std::string err;
  int status = 0;
  bool sourceOnly = false;
  bool notUnderStress = false;
  bool scratch = false;
};

std::string unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 't' || text[i + 1] == '\\')) {
      result += text[i + 1] == 't' ? '\t' : '\\';
      i++;
    } else {
      result += text[i];
    }
  }
  return result;
}

// The text after a marker such as "-- expect:" on the line, without the one blank that
// follows the colon; false when the line does not carry the marker.
bool markerText(const std::string& line, std::string_view marker, std::string& text) {
  size_t at = line.find(marker);
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(line).substr(at + marker.size());
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  text = unescape(rest);
  return true;
}

Expectation readExpectation(const fs::path& script) {
  Expectation e;
  std::istringstream in(readWholeFile(script));
  std::string line, text;
  while (std::getline(in, line)) {
    if (markerText(line, "-- expect:", text)) {
      e.out += text + "\n";
    } else if (markerText(line, "-- expect stderr:", text)) {
      e.err += text + "\n";
    } else if (markerText(line, "-- expect stderr file:", text)) {
      const fs::path file = script.parent_path() / text;
      if (!fs::is_regular_file(file)) ADD_FAILURE() << script << ": no expectation file " << file;
      e.err += readWholeFile(file);
    } else if (markerText(line, "-- expect status:", text)) {
      char* end = nullptr;
      e.status = int(strtol(text.c_str(), &end, 10));
      if (end == text.c_str() || *end != '\0') ADD_FAILURE() << script << ": bad status line: " << line;
    } else if (line.find("-- source only") != std::string::npos) {
      e.sourceOnly = true;
    } else if (line.find("-- not under gc stress") != std::string::npos) {
      e.notUnderStress = true;
    } else if (line.find("-- in a scratch directory") != std::string::npos) {
      e.scratch = true;
    }
  }
  return e;
}

std::vector<fs::path> findScripts() {
  std::vector<fs::path> scripts;
  std::error_code missing;
  for (const auto& entry : fs::recursive_directory_iterator(kScripts, missing))
    if (entry.is_regular_file() && entry.path().extension() == ".ixo")
      scripts.push_back(fs::relative(entry.path(), kScripts));
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "  [no newline at the end]");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line with its TABs and other control bytes made visible.
std::string visible(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c == 127) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A line diff from the longest common subsequence: "  " common, "- " expected only,
// "+ " actual only.
std::string lineDiff(const std::string& expected, const std::string& actual) {
  std::vector<std::string> a = splitLines(expected), b = splitLines(actual);
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::string out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out += "    " + visible(a[i++]) + "\n";
      j++;
    } else if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
      out += "  + " + visible(b[j++]) + "\n";
    } else {
      out += "  - " + visible(a[i++]) + "\n";
    }
  }
  return out;
}

std::string describeEnd(const ProgramRun& run) {
  if (run.signal != 0) return "killed by signal " + std::to_string(run.signal);
  return "status " + std::to_string(run.status);
}

// Empty when the run matches; otherwise a readable account of every difference.
std::string compareRun(const std::string& what, const ProgramRun& run, const std::string& out, const std::string& err,
                       int status) {
  std::string report;
  if (run.out != out) report += "standard output differs (- expected, + actual):\n" + lineDiff(out, run.out);
  if (run.err != err) report += "standard error differs (- expected, + actual):\n" + lineDiff(err, run.err);
  if (run.signal != 0 || run.status != status)
    report += "expected status " + std::to_string(status) + ", got " + describeEnd(run) + "\n";
  return report.empty() ? "" : what + ":\n" + report;
}

class ScriptTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(ScriptTest, MatchesItsExpectations) {
  ASSERT_TRUE(fs::exists(kIxo)) << kIxo << " has not been built";
  const fs::path script = kScripts / GetParam();
  const fs::path dir = script.parent_path();
  const std::string name = script.filename().string();
  const Expectation expected = readExpectation(script);
#ifdef IXO_GC_STRESS
  if (expected.notUnderStress) GTEST_SKIP() << "too many allocations for a collection at each";
#endif

  ProgramRun source;
  if (expected.scratch) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    fs::copy_file(script, scratch.path() / name);
    source = runProgram({kIxo, name}, scratch.path());
  } else {
    source = runProgram({kIxo, name}, dir);
  }
  std::string report = compareRun(GetParam().string() + " run from source", source, expected.out, expected.err,
                                  expected.status);
  EXPECT_TRUE(report.empty()) << report;
  if (expected.sourceOnly) return;

  for (const char* option : {"", "-O"}) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string chunk = (scratch.path() / "chunk.out").string();
    std::vector<std::string> compile = {kIxoc};
    if (*option) compile.push_back(option);
    compile.insert(compile.end(), {"-o", chunk, name});
    ProgramRun compiled = runProgram(compile, dir);
    ASSERT_EQ(compiled.status, 0) << "ixoc " << option << " could not compile " << GetParam().string() << ":\n"
                                  << compiled.err;
    ProgramRun binary = runProgram({kIxo, chunk}, expected.scratch ? scratch.path() : dir);
    std::string what = GetParam().string() + " compiled with ixoc " + option + ", compared with the source run";
    report = compareRun(what, binary, source.out, source.err, source.status);
    EXPECT_TRUE(report.empty()) << report;
  }
}

std::string scriptTestName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.string();
  name = name.substr(0, name.size() - info.param.extension().string().size());
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(findScripts()), scriptTestName);

}  // namespace
