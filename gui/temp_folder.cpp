/*
 * Lets the user edit TEMP and TMP and stores them in an environment.d file and in the registry's
 * Environment key. FormCreate fills the boxes from the file; the registry copy is written but not
 * read back here. OK trims the folders, writes them through WriteUserTempEnvironment behind the
 * wait dialog, broadcasts the change and then gathers the replaced values in Backup. The quoting
 * and unquoting helpers have to stay each other's inverse, or a folder would change each time it
 * is saved and read.
 */
#include "gui/temp_folder.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/format.h"
#include "core/lang.h"
#include "core/message_box.h"
#include "gui/wait_dialog.h"
#include "platform/drives.h"
#include "system/atomic_file.h"
#include "system/folders.h"
#include "system/registry.h"
#include "widgets/classes.h"
#include "widgets/setting_change.h"

namespace gui {

using namespace widgets;

namespace {

constexpr const char* kEnvironmentKey = "Environment";

// A folder without its trailing delimiters: "R:\Temp\" is "R:\Temp", the root
// "R:\" is "R:"; the Linux root "/" stays.
std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// environment.d(5) reads KEY="VALUE" with shell-like double quoting: a
// backslash, double quote, dollar sign or backquote is escaped by a backslash.
std::string QuoteEnvironmentValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Undoes QuoteEnvironmentValue. Text without a quote at both ends is returned as it stands,
// backslashes included. The length test keeps a single quote character from counting as both ends.
std::string UnquoteEnvironmentValue(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the backslash and takes the next character literally, so R:\\Temp becomes R:\Temp. A
    // backslash at the very end has nothing to escape and is kept.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Refuses control characters, above all the line break, which would split the value over two lines
// of the file. The bytes are read as unsigned, since UTF-8 bytes from 0x80 up could otherwise be
// negative and fall below 0x20.
bool CarriesInEnvironment(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string UserEnvironmentFilePath() {
  std::string config = sys::GetXdgConfigHome();
  // Keeps the path empty instead of letting it become one under the root folder; callers test for
  // that.
  if (config.empty()) return {};
  return config + "/environment.d/60-voldesk-temp.conf";
}

// If a variable occurs twice, the later line wins. TMPDIR is not read, as it is derived from TEMP
// when writing.
std::optional<TUserTempEnvironment> ReadUserTempEnvironment() {
  const std::string path = UserEnvironmentFilePath();
  if (path.empty()) return std::nullopt;
  std::optional<std::string> content = sys::ReadWholeFile(path);
  if (!content) return std::nullopt;
  TUserTempEnvironment values;
  size_t start = 0;
  while (start < content->size()) {
    size_t end = content->find('\n', start);
    // The last line may lack its line break; start then moves past the end and the loop stops.
    if (end == std::string::npos) end = content->size();
    std::string_view line(content->data() + start, end - start);
    start = end + 1;
    // A carriage return left in place would follow the closing quote, and the value would not be
    // unquoted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first equals sign splits the line, so a folder may contain others: TEMP=R:\a=b gives
    // R:\a=b.
    const size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    if (name == "TEMP")
      values.Temp = UnquoteEnvironmentValue(line.substr(eq + 1));
    else if (name == "TMP")
      values.Tmp = UnquoteEnvironmentValue(line.substr(eq + 1));
  }
  return values;
}

// Both values are checked before anything is written. The file comes first, and the registry is
// touched only once the file is in place.
bool WriteUserTempEnvironment(const TUserTempEnvironment& values, std::string& error) {
  if (values.Temp.empty() || values.Tmp.empty() || !CarriesInEnvironment(values.Temp) ||
      !CarriesInEnvironment(values.Tmp)) {
    error = core::Translate("This value cannot be used.");
    return false;
  }
  const std::string path = UserEnvironmentFilePath();
  if (path.empty()) {
    error = std::strerror(ENOENT);
    return false;
  }
  // TMPDIR follows TEMP; the value of TMP has no part in it.
  const std::string tmpDir = platform::MapDrivePath(values.Temp);
  const std::string content =
      "# Written by voldesk: the temporary folders of this user.\n"
      "TEMP=" +
      QuoteEnvironmentValue(values.Temp) + "\n" + "TMP=" + QuoteEnvironmentValue(values.Tmp) +
      "\n" + "TMPDIR=" + QuoteEnvironmentValue(tmpDir) + "\n";
  const std::string folder = path.substr(0, path.rfind('/'));
  // The second call is skipped when the first fails, so errno still belongs to the step that
  // failed.
  if (!sys::ForceDirectories(folder, 0700) || !sys::WriteFileAtomically(path, content, 0644)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The registry's copy is what the session's user manager is told about.
  sys::TRegistry reg(sys::HKEY_CURRENT_USER);
  // The argument true creates the key if it is missing. TEMP and TMP are stored as expandable
  // strings, TMPDIR as a plain one.
  if (!reg.OpenKey(kEnvironmentKey, true) || !reg.WriteExpandString("TEMP", values.Temp) ||
      !reg.WriteExpandString("TMP", values.Tmp) || !reg.WriteString("TMPDIR", tmpDir)) {
    error = "HKEY_CURRENT_USER\\Environment";
    return false;
  }
  return true;
}

TfmTempFolder::TfmTempFolder(TComponent* AOwner, const std::string& ABackup)
    : TForm(AOwner), Backup(ABackup) {
  SetName("fmTempFolder");
  SetCaption(core::Translate("Windows Temporary Folder"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(400);
  SetClientHeight(200);

  gbTempFolder = Create<TGroupBox>(this);
  gbTempFolder->SetName("gbTempFolder");
  gbTempFolder->SetParent(this);
  gbTempFolder->SetCaption(core::Translate("Windows Temporary Folder"));
  gbTempFolder->SetBounds(15, 15, 370, 150);

  lbTempFolder = Create<TLabel>(this);
  lbTempFolder->SetName("lbTempFolder");
  lbTempFolder->SetParent(gbTempFolder);
  lbTempFolder->SetCaption("TEMP");
  lbTempFolder->SetBounds(12, 8, 340, 17);

  cmbTempFolder = Create<TComboBox>(this);
  cmbTempFolder->SetName("cmbTempFolder");
  cmbTempFolder->SetParent(gbTempFolder);
  cmbTempFolder->SetBounds(12, 28, 340, 26);

  lbTmpFolder = Create<TLabel>(this);
  lbTmpFolder->SetName("lbTmpFolder");
  lbTmpFolder->SetParent(gbTempFolder);
  lbTmpFolder->SetCaption("TMP");
  lbTmpFolder->SetBounds(12, 66, 340, 17);

  cmbTmpFolder = Create<TComboBox>(this);
  cmbTmpFolder->SetName("cmbTmpFolder");
  cmbTmpFolder->SetParent(gbTempFolder);
  cmbTmpFolder->SetBounds(12, 86, 340, 26);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(core::Translate("OK"));
  fmModalCtrl->btCancel->SetCaption(core::Translate("Cancel"));
  fmModalCtrl->AnchorToNeighbour(akTop, gbTempFolder, asrBottom);
  fmModalCtrl->BorderSpacing().SetTop(15);
  fmModalCtrl->AnchorToNeighbour(akRight, gbTempFolder, asrRight);
  fmModalCtrl->SetAnchors({akTop, akRight});
  SetAutoSize(true);

  // btOK keeps the mrOk result it got in TfmModalCtrl, so the handler does not have to close the
  // form, only to hold it open on failure.
  fmModalCtrl->btOK->OnClick = [this](TObject* sender) { ModalCtrlFrameOKButtonClick(sender); };
  cmbTempFolder->OnChange = [this](TObject* sender) { UpdateOKButton(sender); };
  cmbTmpFolder->OnChange = [this](TObject* sender) { UpdateOKButton(sender); };
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

// Without a readable environment file both boxes stay empty, and OK stays disabled until the user
// has filled them.
void TfmTempFolder::FormCreate(TObject*) {
  if (std::optional<TUserTempEnvironment> values = ReadUserTempEnvironment()) {
    cmbTempFolder->SetText(values->Temp);
    cmbTmpFolder->SetText(values->Tmp);
    // Kept as they were read, so that OK can tell which folders were replaced.
    PreviousTemp = values->Temp;
    PreviousTmp = values->Tmp;
    TStringList backup;
    backup.SetCommaText(Backup);
    cmbTempFolder->Items().Assign(backup.Items());
    cmbTmpFolder->Items().Assign(backup.Items());
  }
  // Called directly, so that the button is also right when no text was set above.
  UpdateOKButton(this);
}

// An empty TEMP or TMP would leave programs without a temporary folder.
void TfmTempFolder::UpdateOKButton(TObject*) {
  fmModalCtrl->btOK->SetEnabled(!cmbTempFolder->Text().empty() && !cmbTmpFolder->Text().empty());
}

void TfmTempFolder::ModalCtrlFrameOKButtonClick(TObject*) {
  // The texts are copied out of the controls here, so the job below works on plain strings and
  // does not touch the widgets.
  const TUserTempEnvironment values{WithoutTrailingDelimiter(cmbTempFolder->Text()),
                                    WithoutTrailingDelimiter(cmbTmpFolder->Text())};
  std::string error;
  bool written = false;
  // A drive letter's folder is the engine's to tell: asked off the GUI thread.
  TWaitDialog(core::Translate("Please wait"), [&values, &error, &written] {
    // The job refers to local variables of this method, so Execute must not return before the job
    // is done.
    written = WriteUserTempEnvironment(values, error);
  }).Execute();
  if (!written) {
    // Closing with OK would tell the caller the folders were changed.
    SetModalResult(mrNone);
    // The message is shown as HTML. It is escaped after formatting, so the path and system text in
    // the error are covered too.
    core::MessageBoxSimple(
        core::bkError, "",
        core::HtmlEscape(base::Format(
            core::Translate("The TEMP and TMP variables could not be saved: %s"), {error})),
        {}, -1, -1);
    return;
  }
  widgets::BroadcastSettingChange("Environment");

  TStringList list;
  // Ignoring duplicates works only on a sorted list. It matters here because FormCreate gives both
  // boxes the same items.
  list.SetSorted(true);
  list.Duplicates = dupIgnore;
  for (TComboBox* box : {cmbTempFolder, cmbTmpFolder})
    for (const std::string& item : box->Items().Items()) list.Add(item);
  // Remembers the replaced folder, not the new one, and skips one that did not change. The first
  // letter is raised so that r:\Temp and R:\Temp make one entry; the test for empty protects
  // item[0].
  auto remember = [&list](const std::string& previous, const std::string& current) {
    if (previous.empty() || previous == current) return;
    std::string item = previous;
    item[0] = base::ToAsciiUpper(item[0]);
    list.Add(item);
  };
  remember(PreviousTemp, cmbTempFolder->Text());
  remember(PreviousTmp, cmbTmpFolder->Text());
  // The same comma text that FormCreate splits up again the next time.
  Backup = list.CommaText();
}

}  // namespace gui
