// The drum's USB side in bootloader mode: a DFU 1.1 device (interface 0,
// alternate settings 0 and 1) emulated below libusb, in a umockdev testbed.
// It answers usbfs (the /dev/bus/usb/BBB/DDD ioctls libusb makes) with the
// DFU request set and its state machine, and appears in and disappears from
// sysfs with the matching uevents.
#pragma once

#include <glib.h>
#include <umockdev.h>

typedef struct
{
    guint16 vendor;
    guint16 product;
    const char* serial;
    int devnum;              // bus 1, this device number; also names the sysfs node
    guint transfer_size;     // wTransferSize of the DFU functional descriptor
    guint flash_bytes_per_s; // flash write speed behind bwPollTimeout; 0: no wait
    gboolean usb_timing;     // control transfers take as long as on a full-speed bus
    gsize upload_size;       // what an upload of alternate setting 0 returns
    gboolean manifestation_tolerant;
    guint8 dnload_error;      // DFU status a download ends with after dnload_error_block; 0: none
    guint dnload_error_block; // count of blocks written before that status is answered
    gboolean getstatus_fails; // GETSTATUS stalls once a download has started
    gsize unplug_after_bytes; // unplugged when that many bytes were downloaded; 0: never
    gboolean claim_busy;      // claiming the interface fails with EBUSY, as when another program holds it
} UsbDfuConfig;

typedef struct UsbDfu UsbDfu;

// Called on the main context when the device left the bus by itself: at the
// end of a good download when it is not manifestation tolerant (it resets
// into its application), or for the unplug fault.
typedef void (*UsbDfuGoneFunc) (UsbDfu* device, gboolean after_good_download, gpointer user_data);

UsbDfu* usb_dfu_new (UMockdevTestbed* testbed, const UsbDfuConfig* config);
void usb_dfu_set_gone_func (UsbDfu* device, UsbDfuGoneFunc func, gpointer user_data);
// Adds the device to sysfs and /dev and sends the "add" uevent.
void usb_dfu_plug (UsbDfu* device);
// From now on every usbfs call fails with ENODEV, as after a real unplug;
// the sysfs record goes with a "remove" uevent. Main context only.
void usb_dfu_unplug (UsbDfu* device);
void usb_dfu_free (UsbDfu* device);
