/*
 * Builds the dialog's controls in code, fills its two lists and turns controls on and off. The
 * constructor creates and wires everything; FormCreate, run through OnCreate, loads the NUMA nodes
 * and cluster sizes. The caller's Enabled flags are applied by UpdateState when the dialog shows.
 * The list setters pick among existing items, so they belong after FormCreate, which also resets
 * the cluster size to its first entry. Results are read straight from the controls.
 */
#include "gui/add_disk_more_settings.h"

#include <array>

#include "core/lang.h"
#include "platform/os_util.h"

namespace gui {

using namespace widgets;
using core::Translate;

namespace {

struct TClusterSizeItem {
  const char* Text;
  // 0 stands for the default size. It also marks the entry whose text FormCreate translates, and
  // it is what ClusterSize returns when nothing is selected.
  uint32_t Bytes;
};

// The first item's text is translated.
constexpr std::array<TClusterSizeItem, 9> kClusterSizes = {{{"Default allocation size", 0},
                                                            {"512", 512},
                                                            {"1K", 1024},
                                                            {"2K", 2048},
                                                            {"4K", 4096},
                                                            {"8K", 8192},
                                                            {"16K", 16384},
                                                            {"32K", 32768},
                                                            {"64K", 65536}}};

// The form is both owner and parent. Callers stack the groups by hand with gaps of 10: the first
// spans 10 to 185, the second 195 to 275, the third 285 to 375. A changed height means moving what
// stands below.
TGroupBox* MakeGroup(TForm* form, const char* name, const std::string& caption, int32_t y,
                     int32_t height) {
  TGroupBox* group = Create<TGroupBox>(form);
  group->SetName(name);
  group->SetParent(form);
  group->SetCaption(caption);
  group->SetBounds(10, y, 400, height);
  return group;
}

TCheckBox* MakeCheckBox(TComponent* owner, TWinControl* parent, const char* name,
                        const std::string& caption, int32_t x, int32_t y, int32_t w) {
  TCheckBox* box = Create<TCheckBox>(owner);
  box->SetName(name);
  box->SetParent(parent);
  box->SetCaption(caption);
  box->SetBounds(x, y, w, 22);
  return box;
}

}  // namespace

TfmAddDiskMoreSettings::TfmAddDiskMoreSettings(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmAddDiskMoreSettings");
  SetCaption(Translate("Advanced Disk Properties"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(10);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(420);
  SetClientHeight(445);

  gbDiskInfo = MakeGroup(this, "gbDiskInfo", Translate("Disk Information"), 10, 175);
  leVolumeLabel = Create<TLabeledEdit>(this);
  leVolumeLabel->SetName("leVolumeLabel");
  leVolumeLabel->SetParent(gbDiskInfo);
  leVolumeLabel->EditLabel()->SetCaption(Translate("Volume Label"));
  leVolumeLabel->SetMaxLength(32);
  leVolumeLabel->SetBounds(12, 28, 372, 26);
  lbClusterSize = Create<TLabel>(this);
  lbClusterSize->SetName("lbClusterSize");
  lbClusterSize->SetParent(gbDiskInfo);
  lbClusterSize->SetCaption(Translate("Allocation Unit Size"));
  lbClusterSize->SetBounds(12, 62, 372, 17);
  cmbClusterSize = Create<TComboBox>(this);
  cmbClusterSize->SetName("cmbClusterSize");
  cmbClusterSize->SetParent(gbDiskInfo);
  cmbClusterSize->SetStyle(csDropDownList);
  cmbClusterSize->SetDropDownCount(20);
  cmbClusterSize->SetBounds(12, 82, 220, 26);
  cbEnableCompression =
      MakeCheckBox(this, gbDiskInfo, "cbEnableCompression",
                   Translate("Enable compression to save disk space"), 12, 124, 372);

  gbNumaNode = MakeGroup(this, "gbNumaNode", Translate("NUMA Node"), 195, 80);
  cbSpecificNumaOnly = MakeCheckBox(this, gbNumaNode, "cbSpecificNumaOnly",
                                    Translate("Allocate in specified NUMA node only"), 12, 12, 280);
  cmbNumaNode = Create<TComboBox>(this);
  cmbNumaNode->SetName("cmbNumaNode");
  cmbNumaNode->SetParent(gbNumaNode);
  cmbNumaNode->SetStyle(csDropDownList);
  cmbNumaNode->SetBounds(300, 10, 84, 26);

  gbImageOptions = MakeGroup(this, "gbImageOptions", Translate("Image Options"), 285, 90);
  cbAutoFlush = MakeCheckBox(this, gbImageOptions, "cbAutoFlush",
                             Translate("Save contents every (minutes)"), 12, 12, 280);
  seAutoFlushTime = Create<TSpinEdit>(this);
  seAutoFlushTime->SetName("seAutoFlushTime");
  seAutoFlushTime->SetParent(gbImageOptions);
  // The interval runs from one minute to a day (1440 = 24 * 60). The starting 60 is also what
  // SetFlushInterval puts in for 0, which lies below the minimum.
  seAutoFlushTime->SetMinValue(1);
  seAutoFlushTime->SetMaxValue(1440);
  seAutoFlushTime->SetIncrement(10);
  seAutoFlushTime->SetValue(60);
  seAutoFlushTime->SetBounds(254, 10, 130, 26);
  cbFlushOnSleep = MakeCheckBox(this, gbImageOptions, "cbFlushOnSleep",
                                Translate("Save contents before system sleep"), 12, 44, 372);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(Translate("OK"));
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  fmModalCtrl->SetBounds(210, 390, 200, 36);

  // Both events can change whether OK is allowed: the check box switches the interval field, and
  // typing can leave that field empty.
  cbAutoFlush->OnClick = [this](TObject*) { UpdateState(); };
  seAutoFlushTime->OnChange = [this](TObject*) { UpdateState(); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  // FormCreate already ran UpdateState, but the caller may set the flags after that, so they are
  // applied again on showing.
  OnShow = [this](TObject*) { UpdateState(); };
}

void TfmAddDiskMoreSettings::FormCreate(TObject*) {
  cmbNumaNode->Items().Clear();
  uint32_t highest = 0;
  // The highest node number is inclusive: 1 gives the items 0 and 1. If the query fails, the list
  // stays empty and the NUMA controls are turned off below.
  if (platform::GetHighestNumaNode(highest))
    for (uint32_t node = 0; node <= highest; ++node) cmbNumaNode->Items().Add(std::to_string(node));
  const bool numa = platform::IsWindows8OrLater() && cmbNumaNode->Items().Count() > 0;
  cmbNumaNode->SetEnabled(numa);
  cbSpecificNumaOnly->SetEnabled(numa);

  cmbClusterSize->Items().Clear();
  for (const TClusterSizeItem& item : kClusterSizes)
    cmbClusterSize->Items().Add(item.Bytes == 0 ? Translate(item.Text) : std::string(item.Text));
  cmbClusterSize->SetItemIndex(0);
  UpdateState();
}

// Recomputes the states from the flags and the controls, so it can run repeatedly. The OK button
// comes last because it reads the enabled state just set on the interval field: with auto flush
// unchecked that field is off, and leaving it empty does not block OK.
void TfmAddDiskMoreSettings::UpdateState() {
  leVolumeLabel->SetEnabled(FormatOptionsEnabled);
  lbClusterSize->SetEnabled(FormatOptionsEnabled);
  cmbClusterSize->SetEnabled(FormatOptionsEnabled);
  cbEnableCompression->SetEnabled(CompressionEnabled);
  cbAutoFlush->SetEnabled(AutoFlushEnabled);
  seAutoFlushTime->SetEnabled(AutoFlushEnabled && cbAutoFlush->Checked());
  cbFlushOnSleep->SetEnabled(FlushOnSleepEnabled);
  // An interval in force must be one the field shows.
  fmModalCtrl->btOK->SetEnabled(!seAutoFlushTime->Enabled() || !seAutoFlushTime->ValueEmpty());
}

uint32_t TfmAddDiskMoreSettings::ClusterSize() const {
  const int32_t index = cmbClusterSize->ItemIndex();
  return index >= 0 && index < static_cast<int32_t>(kClusterSizes.size())
             ? kClusterSizes[index].Bytes
             : 0;
}

// An unlisted size falls back to index 0: 8192 selects index 5, while 3000 selects the default and
// reads back as 0.
void TfmAddDiskMoreSettings::SetClusterSize(uint32_t Value) {
  int32_t index = 0;
  for (size_t i = 0; i < kClusterSizes.size(); ++i)
    if (kClusterSizes[i].Bytes == Value) index = static_cast<int32_t>(i);
  cmbClusterSize->SetItemIndex(index);
}

// The item's text is the node number itself, so it is parsed rather than taken from the index. No
// selection reads as node 0.
int32_t TfmAddDiskMoreSettings::NumaNode() const {
  const int32_t index = cmbNumaNode->ItemIndex();
  return index >= 0 ? std::stoi(cmbNumaNode->Items()[index]) : 0;
}

void TfmAddDiskMoreSettings::SetNumaNode(int32_t Value) {
  cmbNumaNode->SetItemIndex(cmbNumaNode->Items().IndexOf(std::to_string(Value)));
}

}  // namespace gui
