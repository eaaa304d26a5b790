/*
 * Turns the arguments of an upload command into SpoolSettings, runs one pass over the spool and
 * maps its counts to an exit code. IsUploadCommandLine only tests the raw line;
 * RunUploadCommandLine splits it into static arrays and passes the arguments to RunUploadCommand,
 * which also takes arguments already split. The settings keep pointers to the argument strings,
 * not copies, so those strings must stay unchanged until the pass returns. Refusals go to standard
 * error, report lines and totals to standard output.
 */
#include "upload/upload_command.h"

#include "crash/pure/bounded_format.h"
#include "crash/pure/string_bounds.h"
#include "crash/pure/upload_url.h"
#include "upload/platform/upload_platform.h"
#include "upload/pure/command_line_split.h"
#include "upload/pure/spool_rules.h"
#include "upload/spool.h"

namespace {

constexpr int kNothingFailed = 0;
constexpr int kSomethingFailed = 1;
constexpr int kNotTaken = 2;
// A folder or file path: 1 to 259 units, as the recorder's settings take.
constexpr size_t kPathCapacity = 260;

bool Equals(const char16_t* text, const char16_t* word) {
  // A shorter `text` differs from `word` at its own terminator, so the loop never reads past it;
  // the check after the loop turns away a longer one, such as "--urls" against "--url".
  size_t i = 0;
  for (; word[i] != u'\0'; ++i) {
    if (text[i] != word[i]) return false;
  }
  return text[i] == u'\0';
}

bool IsPath(const char16_t* text) {
  const size_t length = BoundedLength(text, kPathCapacity);
  return length > 0 && length < kPathCapacity;
}

// 1 to kMostUploadsPerDay, in decimal digits.
bool ReadPerDay(const char16_t* text, uint32_t& value) {
  value = 0;
  size_t i = 0;
  for (; text[i] != u'\0'; ++i) {
    // At most four digits are read, so `value` stays within 9999 and cannot overflow. Leading
    // zeros count: "0010" gives 10, "00010" is refused.
    if (i >= 4 || text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  }
  return i > 0 && value >= 1 && value <= kMostUploadsPerDay;
}

// Returns the exit code so that a caller can refuse and end in one statement. `why` is fixed text
// at each call, never an argument's value, which keeps the URL out of the output.
int Refuse(const char* why) {
  char line[256];
  const size_t length = FormatBounded<char>(
      line, sizeof line,
      "upload: %s\r\nusage: upload --url URL --dumps FOLDER --log FILE [--per-day N] "
      "[--delete-sent]\r\n",
      why);
  WriteToStandardError(line, length);
  return kNotTaken;
}

void SayToOutput(const char* text, size_t length) { WriteToStandardOutput(text, length); }

// The split command line, in static storage: a process runs one command.
constexpr size_t kMostArguments = 16;
char16_t SplitStorage[kUploadCommandLineCapacity];
const char16_t* SplitArguments[kMostArguments];

bool Split(const char16_t* line, size_t& count) {
  return SplitCommandLine(line, kUploadCommandLineCapacity, SplitStorage,
                          kUploadCommandLineCapacity, SplitArguments, kMostArguments, count);
}

}  // namespace

int RunUploadCommand(size_t argumentCount, const char16_t* const* arguments) {
  if (argumentCount < 1 || arguments == nullptr || arguments[0] == nullptr ||
      !Equals(arguments[0], u"upload")) {
    return Refuse("not an upload command");
  }
  SpoolSettings settings{};
  settings.UploadsPerDay = kDefaultUploadsPerDay;
  settings.Say = SayToOutput;
  // UploadsPerDay starts at a default that is not null, so unlike the pointers it cannot show
  // whether its option was already given.
  bool perDaySeen = false;
  for (size_t i = 1; i < argumentCount; ++i) {
    const char16_t* option = arguments[i];
    const char16_t* value = i + 1 < argumentCount ? arguments[i + 1] : nullptr;
    if (option == nullptr) return Refuse("an empty argument");
    if (Equals(option, u"--delete-sent")) {
      if (settings.DeleteSentDumps) return Refuse("--delete-sent given twice");
      settings.DeleteSentDumps = true;
      continue;
    }
    if (value == nullptr) return Refuse("an option without its value, or one not known");
    // Steps over the value, whatever it looks like: in "--log --dumps", "--dumps" is taken as the
    // log's path.
    ++i;
    if (Equals(option, u"--url")) {
      // Parsed only to check it; the settings keep the text as given.
      UploadUrl url{};
      if (settings.Url != nullptr) return Refuse("--url given twice");
      if (!ParseUploadUrl(value, url)) {
        return Refuse("--url is not an https URL, nor http to 127.0.0.1, [::1] or localhost");
      }
      settings.Url = value;
    } else if (Equals(option, u"--dumps")) {
      if (settings.DumpFolder != nullptr) return Refuse("--dumps given twice");
      if (!IsPath(value)) return Refuse("--dumps is not a path of 1 to 259 characters");
      settings.DumpFolder = value;
    } else if (Equals(option, u"--log")) {
      if (settings.LogFile != nullptr) return Refuse("--log given twice");
      if (!IsPath(value)) return Refuse("--log is not a path of 1 to 259 characters");
      settings.LogFile = value;
    } else if (Equals(option, u"--per-day")) {
      if (perDaySeen) return Refuse("--per-day given twice");
      if (!ReadPerDay(value, settings.UploadsPerDay)) {
        return Refuse("--per-day is not a number from 1 to 1000");
      }
      perDaySeen = true;
    } else {
      return Refuse("an option not known");
    }
  }
  if (settings.Url == nullptr || settings.DumpFolder == nullptr || settings.LogFile == nullptr) {
    return Refuse("--url, --dumps and --log are needed");
  }

  const SpoolCounts counts = UploadPendingReports(settings);
  // Tested before the counts, since a pass that never ran could otherwise pass for one without
  // failures.
  if (!counts.Ran) {
    static const char kNoPass[] = "upload: could not start (no memory)\r\n";
    WriteToStandardError(kNoPass, sizeof kNoPass - 1);
    return kSomethingFailed;
  }
  char line[96];
  const size_t length = FormatBounded<char>(line, sizeof line, "sent=%d failed=%d left=%d\r\n",
                                            counts.Sent, counts.Failed, counts.Left);
  WriteToStandardOutput(line, length);
  // Reports left waiting are no failure: sent=0 failed=0 left=5 ends with 0.
  return counts.Failed == 0 ? kNothingFailed : kSomethingFailed;
}

bool IsUploadCommandLine(const char16_t* line) {
  if (line == nullptr) return false;
  const size_t at = ArgumentsStart(line, kUploadCommandLineCapacity);
  static const char16_t kVerb[] = u"upload";
  for (size_t i = 0; i < 6; ++i) {
    if (line[at + i] != kVerb[i]) return false;
  }
  // The verb must end here, so "uploads" is not taken.
  return line[at + 6] == u'\0' || line[at + 6] == u' ' || line[at + 6] == u'\t';
}

int RunUploadCommandLine(const char16_t* line) {
  size_t count = 0;
  if (!Split(line, count) || count < 2) {
    return Refuse("a command line too long, or with too many arguments");
  }
  // Drops the program's name: four split arguments become three, with "upload" first.
  return RunUploadCommand(count - 1, SplitArguments + 1);
}
