#include "platform/UsbArrivalWatch.h"

#include <juce_events/juce_events.h>

#include <string>

#include <windows.h>

#include <dbt.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// GUID_DEVINTERFACE_USB_DEVICE: the interface the USB hub registers for every
// device it enumerates, whether or not a driver is bound to the device.
constexpr GUID usbDeviceInterface{0xA5DCBF10L, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A message-only window that Windows sends the arrival of each USB device
// to, as WM_DEVICECHANGE. JUCE's message loop dispatches it on the message
// thread. A message-only window is not enumerated, so no other program sees
// it.
class WindowsUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    explicit WindowsUsbArrivalWatch (std::function<void()> onArrivalToCall)
        : onArrival (std::make_shared<std::function<void()>> (std::move (onArrivalToCall)))
    {
        const auto instance = GetModuleHandleW (nullptr);
        className = L"KivUsbArrivalWatch" + std::to_wstring ((unsigned long long) (uintptr_t) this);

        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className.c_str();
        if (RegisterClassExW (&windowClass) == 0)
            return;
        classRegistered = true;

        window = CreateWindowExW (0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (window == nullptr)
            return;
        SetWindowLongPtrW (window, GWLP_USERDATA, (LONG_PTR) this);

        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = usbDeviceInterface;
        notification = RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~WindowsUsbArrivalWatch() override
    {
        if (notification != nullptr)
            UnregisterDeviceNotification (notification);
        if (window != nullptr)
            DestroyWindow (window);
        if (classRegistered)
            UnregisterClassW (className.c_str(), GetModuleHandleW (nullptr));
    }

private:
    static LRESULT CALLBACK windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && lParam != 0)
        {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);
            auto* watch = reinterpret_cast<WindowsUsbArrivalWatch*> (GetWindowLongPtrW (window, GWLP_USERDATA));
            if (watch != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            {
                // Windows waits for the answer: the call is posted, so that
                // the probe it starts does not hold up the system's message;
                // it does nothing once the watch has gone.
                juce::MessageManager::callAsync (
                    [weak = std::weak_ptr<std::function<void()>> (watch->onArrival)]
                    {
                        if (const auto callback = weak.lock())
                            (*callback)();
                    });
                return TRUE;
            }
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    std::shared_ptr<std::function<void()>> onArrival;
    std::wstring className;
    bool classRegistered = false;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
};
} // namespace

std::unique_ptr<UsbArrivalWatch> watchSystemUsbArrivals (std::function<void()> onArrival)
{
    return std::make_unique<WindowsUsbArrivalWatch> (std::move (onArrival));
}
} // namespace Oskra::Hardware::KivUpdater
