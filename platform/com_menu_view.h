#pragma once
#include <array>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace pilotrix {

// The COM settings dialog's five radio groups.
enum class ComGroup { Port, Baud, Parity, StopBits, DataBits };
inline constexpr int kComGroupCount = 5;

struct ComGroupLayout {
    ComGroup id;
    const char* name;  // layout name
    const char* caption;
    std::span<const char* const> items;
    int initial;  // selection at creation
};

namespace com_items {
inline constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4"};
inline constexpr const char* kBauds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400"};
inline constexpr const char* kParities[] = {"Even", "Mark", "None", "Odd", "Space"};
inline constexpr const char* kStopBits[] = {"1", "1.5", "2"};
inline constexpr const char* kDataBits[] = {"5", "6", "7", "8"};
}  // namespace com_items

// Indexed by ComGroup.
inline constexpr std::array<ComGroupLayout, kComGroupCount> kComGroups{{
    {ComGroup::Port, "portgroup", "COM Number", com_items::kPorts, 0},
    {ComGroup::Baud, "Baudgroup", "Baud Rate", com_items::kBauds, 4},
    {ComGroup::Parity, "Paritygroup", "Parity", com_items::kParities, 2},
    {ComGroup::StopBits, "Stopbitgroup", "Stop Bits", com_items::kStopBits, 2},
    {ComGroup::DataBits, "Databitgroup", "Data Bits", com_items::kDataBits, 3},
}};
inline constexpr const char kComMenuCaption[] = "COM-Port settings";
inline constexpr const char kInverseDtrCaption[] = "Inverse DTR";
inline constexpr const char kDeviceCaption[] = "Device";

// A serial device offered for the selected COM number.
struct DeviceChoice {
    Bytes label;  // what the list shows
    Bytes path;   // what is opened
};

// What the dialog's window reports to its behaviour.
class ComMenuEvents {
public:
    virtual void FormActivate() = 0;
    virtual void Button1Click() = 0;  // OK
    virtual void Button2Click() = 0;  // Cancel
    // Another COM number was selected while the dialog is open.
    virtual void PortGroupClick() = 0;

protected:
    ~ComMenuEvents() = default;
};

// The COM settings dialog's window. It lives for the whole run and keeps
// its controls' state while hidden.
class ComMenuView {
public:
    virtual ~ComMenuView() = default;
    // An index outside the group's items selects nothing.
    virtual void SetItemIndex(ComGroup g, int index) = 0;
    virtual int ItemIndex(ComGroup g) const = 0;  // -1 when nothing is selected
    virtual bool Checked() const = 0;             // "Inverse DTR"
    // The device field of the selected COM number: a list of the devices
    // present, or any path typed in.
    virtual void SetDeviceChoices(const std::vector<DeviceChoice>& choices) = 0;
    virtual void SetDevice(BytesView path) = 0;
    virtual Bytes Device() const = 0;
    // While `why` is not empty the device field cannot be changed, and says
    // why (the environment names the device).
    virtual void SetDeviceFixed(BytesView why) = 0;
    // Modal, events keep flowing: runs FormActivate as it shows, the
    // buttons' handlers on clicks, and returns once the window is closed.
    // The close box only closes it.
    virtual void ShowModal(ComMenuEvents& events) = 0;
    virtual void Close() = 0;
};

}  // namespace pilotrix
