// The drum's bootloader as a DFU 1.1 device behind usbfs (see usb-dfu.h).
//
// libusb on Linux talks to a device through ioctls on its /dev/bus/usb node:
// it submits URBs (control transfers carry their 8-byte setup packet in
// front of the data) and reaps them once done. umockdev hands each ioctl of
// a client process to the handler here, in its worker thread; the client's
// memory is read and written back through UMockdevIoctlData. Every control
// transfer is answered when it is submitted; with full-speed timing its
// reap is answered only when the bus would have carried it.
#include "usb-dfu.h"

#include "record.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>

// The values are the bRequest codes on the wire and also index requestNames, so control_transfer
// can log a request by name.
enum
{
    dfuDetach = 0,
    dfuDnload = 1,
    dfuUpload = 2,
    dfuGetStatus = 3,
    dfuClrStatus = 4,
    dfuGetState = 5,
    dfuAbort = 6,
};

// The numbers are sent to the host as they stand, in byte 4 of a GETSTATUS answer and as the whole
// GETSTATE answer, so they can't be renumbered. The first two are not entered by any request; a
// freshly allocated device reads as appIDLE until usb_dfu_plug sets dfuIDLE.
enum
{
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

enum
{
    statusOK = 0,
    errSTALLEDPKT = 15,
};

// Indexed by device->state when a transfer is logged. The order must follow the state enum and
// every state needs an entry, or control_transfer would print a wrong name or read past the end.
static const char* const stateNames[] = {"appIDLE",
                                         "appDETACH",
                                         "dfuIDLE",
                                         "dfuDNLOAD-SYNC",
                                         "dfuDNBUSY",
                                         "dfuDNLOAD-IDLE",
                                         "dfuMANIFEST-SYNC",
                                         "dfuMANIFEST",
                                         "dfuMANIFEST-WAIT-RESET",
                                         "dfuUPLOAD-IDLE",
                                         "dfuERROR"};

// Indexed by bRequest, without gaps from 0. control_transfer tests the request against the element
// count first, so an unknown class request falls through to the generic log line.
static const char* const requestNames[] = {"DETACH", "DNLOAD", "UPLOAD", "GETSTATUS", "CLRSTATUS", "GETSTATE", "ABORT"};

// Manifestation (checking the written image) takes this long at realistic speed.
static const guint manifestMs = 200;

// One emulated device. The fields above the lock are set up by usb_dfu_new, usb_dfu_set_gone_func
// and usb_dfu_plug; those below it are shared between the ioctl worker and the main context.
struct UsbDfu
{
    UMockdevTestbed* testbed;
    UsbDfuConfig config;
    UMockdevIoctlBase* handler;
    char* devnode;
    char* syspath;
    GMainContext* mainContext;
    UsbDfuGoneFunc goneFunc;
    gpointer goneData;

    GMutex lock; // guards everything below
    // TRUE from usb_dfu_plug until usb_dfu_unplug, which uses it to send the remove event just
    // once per plug.
    gboolean plugged;
    // Makes ioctls fail with ENODEV. It can become TRUE before plugged turns FALSE: request_unplug
    // sets it at once and leaves the sysfs removal to the main context.
    gboolean gone;
    // Selects the flash array for downloads and the data source for uploads. USBDEVFS_SETINTERFACE
    // admits just 0 and 1.
    int alt;
    int state;
    // Goes out as byte 0 of each GETSTATUS answer. An error stays here until CLRSTATUS or a new
    // plug resets it to statusOK.
    int status;
    guint8* pendingBlock; // received by DNLOAD, written when the flash is done
    gsize pendingLength;
    // Monotonic time in microseconds at which the flash write (dfuDNBUSY) or the manifestation
    // (dfuMANIFEST) ends. No timer runs for it; dfu_getstatus compares it with the clock when the
    // host asks.
    gint64 busyUntil;
    // Bytes accepted since the download started, including a block still pending, so it can run
    // ahead of the flash array's length.
    gsize downloaded;
    // Blocks committed since the download started; dfu_getstatus compares it with
    // dnload_error_block to decide when to fail.
    guint blocksWritten;
    gboolean downloadStarted;
    // Start of the next UPLOAD block; dfu_upload resets it when an upload begins from dfuIDLE.
    gsize uploadOffset;
    // Written images, indexed by alternate setting. They outlive an unplug and a replug; the first
    // DNLOAD block of a new download empties the one it targets.
    GByteArray* flash[2];
};

// An answered URB waiting to be reaped. It holds its own reference on the client's URB data,
// because the submit handler drops its reference on return. readyAt is monotonic microseconds.
typedef struct
{
    UMockdevIoctlData* urb;
    gint64 readyAt;
} PendingUrb;

static void pending_urb_free (gpointer data)
{
    PendingUrb* pending = data;
    g_object_unref (pending->urb);
    g_free (pending);
}

static void urb_queue_free (gpointer data) { g_queue_free_full (data, pending_urb_free); }

// Finds or creates the client's queue of finished URBs, in submission order. It hangs on the
// client object, so each open handle reaps its own URBs and leftovers are freed with the client.
// The queue is used without device->lock.
static GQueue* urbs_of (UMockdevIoctlClient* client)
{
    GQueue* queue = g_object_get_data (G_OBJECT (client), "rivu-urbs");
    if (queue == NULL)
    {
        queue = g_queue_new();
        g_object_set_data_full (G_OBJECT (client), "rivu-urbs", queue, urb_queue_free);
    }
    return queue;
}

// ---- descriptors ---------------------------------------------------------

static const char* string_descriptor_text (const UsbDfu* device, int index)
{
    switch (index)
    {
        case 1:
            return "KIV";
        case 2:
            return "KIV Rivu Bootloader";
        case 3:
            return device->config.serial;
        case 4:
            return "Bootloader information";
        case 5:
            return "Sound content";
        default:
            return NULL;
    }
}

// Returns a new array the caller must release. Sixteen-bit fields go out low byte first, so a
// vendor of 0x1234 becomes 0x34, 0x12. The result serves both GET_DESCRIPTOR and the sysfs
// descriptors attribute, which keeps the two views equal.
static GByteArray* device_descriptor (const UsbDfu* device)
{
    const guint8 bytes[18] = {18,
                              1, // DEVICE
                              0x00,
                              0x02, // USB 2.0
                              0,
                              0,
                              0,
                              64, // class per interface, EP0 size 64
                              device->config.vendor & 0xff,
                              device->config.vendor >> 8,
                              device->config.product & 0xff,
                              device->config.product >> 8,
                              0x00,
                              0x01, // bcdDevice 1.00
                              1,
                              2,
                              3,
                              1};
    GByteArray* array = g_byte_array_new();
    g_byte_array_append (array, bytes, sizeof bytes);
    return array;
}

static guint8 functional_attributes (const UsbDfu* device)
{
    // bitCanDnload, bitCanUpload; tolerant devices stay on the bus after
    // manifestation, the others detach by themselves (bitWillDetach).
    return device->config.manifestation_tolerant ? 0x07 : 0x0b;
}

static GByteArray* configuration_descriptor (const UsbDfu* device)
{
    // Configuration, two alternate settings and the DFU functional descriptor at 9 bytes each, 36
    // in all. A descriptor added below must be counted here, because the host reads the total from
    // the header to know how much to fetch.
    const guint total = 9 + 9 + 9 + 9;
    // Sent as a 16-bit value, low byte first: 1024 becomes 0x00, 0x04. A transfer size above 65535
    // would not fit the field.
    const guint transfer = device->config.transfer_size;
    const guint8 bytes[] = {
        9,
        2,
        total & 0xff,
        total >> 8,
        1,
        1,
        0,
        0x80,
        50, // one interface, bus powered, 100 mA
        9,
        4,
        0,
        0,
        0,
        0xfe,
        1,
        2,
        4, // interface 0 alt 0: DFU mode
        9,
        4,
        0,
        1,
        0,
        0xfe,
        1,
        2,
        5, // interface 0 alt 1
        9,
        0x21,
        functional_attributes (device),
        0xff,
        0x00,
        transfer & 0xff,
        transfer >> 8,
        0x10,
        0x01,
    };
    GByteArray* array = g_byte_array_new();
    g_byte_array_append (array, bytes, sizeof bytes);
    return array;
}

// ---- the DFU state machine -----------------------------------------------

static guint flash_ms (const UsbDfu* device, gsize bytes)
{
    if (device->config.flash_bytes_per_s == 0)
        return 0;
    return (guint) ((bytes * 1000 + device->config.flash_bytes_per_s - 1) / device->config.flash_bytes_per_s);
}

// Records a protocol error. The device then stays in dfuERROR until CLRSTATUS or a new plug; the
// caller still has to return -EPIPE for the host to see the stall.
static void stall (UsbDfu* device)
{
    device->state = dfuERROR;
    device->status = errSTALLEDPKT;
}

static void request_unplug (UsbDfu* device, gboolean after_good_download);

// The block received by the last DNLOAD reaches the flash.
static void commit_block (UsbDfu* device)
{
    const int alt = device->alt;
    if (device->pendingLength > 0 && alt >= 0 && alt <= 1)
    {
        g_byte_array_append (device->flash[alt], device->pendingBlock, (guint) device->pendingLength);
        record_flash_write (alt, device->pendingBlock, device->pendingLength);
    }
    g_clear_pointer (&device->pendingBlock, g_free);
    device->pendingLength = 0;
    // Counted after the write, so dnload_error_block compares against blocks that really reached
    // the flash.
    device->blocksWritten++;
}

// Fills the 6-byte GETSTATUS answer from the current status and state, so callers must set the
// state to be reported beforehand. The poll time takes three bytes, lowest first: 300 ms is 0x2c,
// 0x01, 0x00.
static int answer_status (UsbDfu* device, guint8* data, guint pollMs)
{
    data[0] = (guint8) device->status;
    data[1] = pollMs & 0xff;
    data[2] = (pollMs >> 8) & 0xff;
    data[3] = (pollMs >> 16) & 0xff;
    data[4] = (guint8) device->state;
    data[5] = 0;
    return 6;
}

// Drives the download forward: DNLOAD merely parks a block, and the GETSTATUS that follows starts
// the write or, without a flash delay, commits it. Later polls compare the clock with busyUntil
// and finish the step once it has passed.
static int dfu_getstatus (UsbDfu* device, guint8* data, int length)
{
    if (length < 6)
    {
        stall (device);
        return -EPIPE;
    }
    // The simulated failure begins once a download has started in this plug, so GETSTATUS still
    // works while the host opens the device. The state is left as it was.
    if (device->config.getstatus_fails && device->downloadStarted)
        return -EPIPE;

    const gint64 now = g_get_monotonic_time();
    switch (device->state)
    {
        case dfuDNLOAD_SYNC:
        {
            // With dnload_error_block at 2, two blocks are committed and the GETSTATUS after the
            // third reports the error. That third block is thrown away, so the flash keeps the
            // first two.
            if (device->config.dnload_error != 0 && device->blocksWritten >= device->config.dnload_error_block)
            {
                g_clear_pointer (&device->pendingBlock, g_free);
                device->pendingLength = 0;
                device->state = dfuERROR;
                device->status = device->config.dnload_error;
                record_event ("dfu %d download error status %d", device->config.devnum, device->status);
                return answer_status (device, data, 0);
            }
            const guint pollMs = flash_ms (device, device->pendingLength);
            // An accepted block is never empty, so zero means no flash speed is configured. The
            // block is then committed at once and dfuDNBUSY is skipped.
            if (pollMs == 0)
            {
                commit_block (device);
                device->state = dfuDNLOAD_IDLE;
                return answer_status (device, data, 0);
            }
            device->busyUntil = now + (gint64) pollMs * 1000;
            device->state = dfuDNBUSY;
            return answer_status (device, data, pollMs);
        }
        case dfuDNBUSY:
            // A host that polls early gets the remaining time, rounded up so that waiting for it
            // is enough: 1500 microseconds left are reported as 2 ms.
            if (now < device->busyUntil)
                return answer_status (device, data, (guint) ((device->busyUntil - now + 999) / 1000));
            commit_block (device);
            device->state = dfuDNLOAD_IDLE;
            return answer_status (device, data, 0);
        case dfuMANIFEST_SYNC:
        {
            // Without a flash speed the manifestation takes no time either, but the host still
            // sees dfuMANIFEST once before dfuIDLE or the reset.
            const guint pollMs = device->config.flash_bytes_per_s == 0 ? 0 : manifestMs;
            device->state = dfuMANIFEST;
            device->busyUntil = now + (gint64) pollMs * 1000;
            // Must run before the state changes below, so the host reads dfuMANIFEST with the poll
            // time here; dfuMANIFEST_WAIT_RESET shows up in a later GETSTATUS, if one arrives
            // before the unplug.
            answer_status (device, data, pollMs);
            if (!device->config.manifestation_tolerant)
            {
                // It reboots into its application once manifestation is over.
                device->state = dfuMANIFEST_WAIT_RESET;
                record_event ("dfu %d manifestation, reset follows in %u ms", device->config.devnum, pollMs);
                request_unplug (device, TRUE);
            }
            return 6;
        }
        case dfuMANIFEST:
            if (now < device->busyUntil)
                return answer_status (device, data, (guint) ((device->busyUntil - now + 999) / 1000));
            device->state = dfuIDLE;
            record_event ("dfu %d manifestation done", device->config.devnum);
            return answer_status (device, data, 0);
        default:
            return answer_status (device, data, 0);
    }
}

// Accepts one block and parks it; nothing reaches the flash until GETSTATUS. The resulting
// dfuDNLOAD_SYNC is not an accepted state here, so a second DNLOAD without a GETSTATUS between
// them stalls. The block number is ignored: data is appended in arrival order.
static int dfu_dnload (UsbDfu* device, int block, const guint8* data, int length)
{
    if (device->state != dfuIDLE && device->state != dfuDNLOAD_IDLE)
    {
        stall (device);
        return -EPIPE;
    }
    // An empty block ends the download. It is valid only in dfuDNLOAD_IDLE, that is, after at
    // least one block was committed, so an empty download can't be manifested.
    if (length == 0)
    {
        if (device->state != dfuDNLOAD_IDLE)
        {
            stall (device);
            return -EPIPE;
        }
        device->state = dfuMANIFEST_SYNC;
        record_event ("dfu %d download complete: %" G_GSIZE_FORMAT " bytes", device->config.devnum, device->downloaded);
        return 0;
    }
    // A first block from dfuIDLE starts over: counters are cleared and the old image of this
    // alternate setting is erased before any new byte is accepted. The other alternate setting's
    // image is not touched.
    if (device->state == dfuIDLE)
    {
        device->downloaded = 0;
        device->blocksWritten = 0;
        device->downloadStarted = TRUE;
        if (device->alt >= 0 && device->alt <= 1)
            g_byte_array_set_size (device->flash[device->alt], 0);
        record_flash_start (device->alt);
        record_event ("dfu %d download started, alt %d", device->config.devnum, device->alt);
    }
    (void) block;
    g_free (device->pendingBlock);
    // Copied because the data belongs to the client's ioctl buffer, while the block has to last
    // until a later GETSTATUS. The previous pointer is freed first, as an aborted plug may have
    // left a block behind.
    device->pendingBlock = g_memdup2 (data, (gsize) length);
    device->pendingLength = (gsize) length;
    device->downloaded += (gsize) length;
    device->state = dfuDNLOAD_SYNC;
    // With a limit of 3000 and blocks of 1024, the third block brings the total to 3072 and pulls
    // the plug. This DNLOAD still succeeds, but its block is never committed, since no GETSTATUS
    // gets through any more; the flash holds 2048 bytes.
    if (device->config.unplug_after_bytes != 0 && device->downloaded >= device->config.unplug_after_bytes)
    {
        record_event ("dfu %d unplugged after %" G_GSIZE_FORMAT " bytes", device->config.devnum, device->downloaded);
        request_unplug (device, FALSE);
    }
    return length;
}

// Alternate setting 0 reads back a fixed information block of the
// configured size; alternate setting 1 what was written to it.
static int dfu_upload (UsbDfu* device, guint8* data, int length)
{
    if (device->state != dfuIDLE && device->state != dfuUPLOAD_IDLE)
    {
        stall (device);
        return -EPIPE;
    }
    if (device->state == dfuIDLE)
        device->uploadOffset = 0;

    gsize size;
    if (device->alt == 0)
        size = device->config.upload_size;
    else
        size = device->flash[1]->len;
    // The MIN keeps the unsigned subtraction from wrapping when the offset lies past the end,
    // which can happen if the alternate setting changes to a shorter source in the middle of an
    // upload.
    const gsize left = size - MIN (size, device->uploadOffset);
    const gsize count = MIN (left, (gsize) length);
    for (gsize i = 0; i < count; i++)
    {
        // The information text is 32 characters long without its terminator, so the modulo repeats
        // it seamlessly and no NUL byte appears in the data.
        const gsize at = device->uploadOffset + i;
        data[i] =
            device->alt == 0 ? (guint8) ("KIV Rivu bootloader information\n"[at % 32]) : device->flash[1]->data[at];
    }
    device->uploadOffset += count;
    // A short block ends the upload. For 100 bytes read in blocks of 64, the first returns 64 and
    // stays in dfuUPLOAD_IDLE, the second returns 36 and goes to dfuIDLE. At exactly 128 bytes a
    // third, empty block is needed to end it.
    device->state = count < (gsize) length ? dfuIDLE : dfuUPLOAD_IDLE;
    return (int) count;
}

// Dispatches the class requests. A negative result is a stall; in most cases stall() has also
// moved the device to dfuERROR, though a GETSTATE without room for its byte leaves the state
// alone.
static int dfu_request (UsbDfu* device, guint8 request, guint16 value, guint8* data, int length)
{
    switch (request)
    {
        case dfuDetach:
            // Only a device in run-time mode detaches; in DFU mode this is a protocol error.
            stall (device);
            return -EPIPE;
        case dfuDnload:
            return dfu_dnload (device, value, data, length);
        case dfuUpload:
            return dfu_upload (device, data, length);
        case dfuGetStatus:
            return dfu_getstatus (device, data, length);
        case dfuClrStatus:
            // Clearing is the way out of dfuERROR without replugging; in any other state the
            // request is itself an error and puts the device there.
            if (device->state != dfuERROR)
            {
                stall (device);
                return -EPIPE;
            }
            device->state = dfuIDLE;
            device->status = statusOK;
            return 0;
        case dfuGetState:
            if (length < 1)
                return -EPIPE;
            data[0] = (guint8) device->state;
            return 1;
        // Drops a block that was received but not committed. Blocks already in the flash stay
        // until the next download starts. A running flash write, a manifestation or dfuERROR can't
        // be aborted and stalls instead.
        case dfuAbort:
            if (device->state == dfuIDLE || device->state == dfuDNLOAD_IDLE || device->state == dfuUPLOAD_IDLE
                || device->state == dfuDNLOAD_SYNC || device->state == dfuMANIFEST_SYNC)
            {
                device->state = dfuIDLE;
                g_clear_pointer (&device->pendingBlock, g_free);
                device->pendingLength = 0;
                return 0;
            }
            stall (device);
            return -EPIPE;
        default:
            stall (device);
            return -EPIPE;
    }
}

// Takes ownership of the answer and releases it. The copy is cut to what the host asked for, which
// is normal for descriptors: a host may read the first 9 bytes of the configuration, learn the
// total of 36 and ask again.
static int copy_answer (guint8* data, int length, GByteArray* answer)
{
    const int count = MIN (length, (int) answer->len);
    memcpy (data, answer->data, (size_t) count);
    g_byte_array_unref (answer);
    return count;
}

// Answers the few standard requests a host needs. Failures here return -EPIPE without calling
// stall(), so a refused descriptor doesn't disturb the DFU state.
static int standard_request (UsbDfu* device, guint8 request, guint16 value, guint8* data, int length)
{
    switch (request)
    {
        case 0: // GET_STATUS
            if (length < 2)
                return -EPIPE;
            data[0] = 0;
            data[1] = 0;
            return 2;
        case 6: // GET_DESCRIPTOR
        {
            const int type = value >> 8, index = value & 0xff;
            if (type == 1)
                return copy_answer (data, length, device_descriptor (device));
            if (type == 2 && index == 0)
                return copy_answer (data, length, configuration_descriptor (device));
            if (type == 3)
            {
                GByteArray* answer = g_byte_array_new();
                if (index == 0)
                {
                    const guint8 languages[] = {4, 3, 0x09, 0x04};
                    g_byte_array_append (answer, languages, sizeof languages);
                    return copy_answer (data, length, answer);
                }
                const char* text = string_descriptor_text (device, index);
                if (text == NULL)
                {
                    g_byte_array_unref (answer);
                    return -EPIPE;
                }
                // Length and type come first, then two bytes per character: a text of 3 characters
                // gives 2 + 6 = 8. The length is a single byte, so a text may have at most 126
                // characters, and the widening below is right for ASCII.
                const guint8 header[] = {(guint8) (2 + 2 * strlen (text)), 3};
                g_byte_array_append (answer, header, 2);
                for (const char* c = text; *c != '\0'; c++)
                {
                    const guint8 unit[] = {(guint8) *c, 0};
                    g_byte_array_append (answer, unit, 2);
                }
                return copy_answer (data, length, answer);
            }
            return -EPIPE;
        }
        case 8: // GET_CONFIGURATION
            if (length < 1)
                return -EPIPE;
            data[0] = 1;
            return 1;
        // Acknowledged without effect. The alternate setting the DFU code uses is changed by the
        // USBDEVFS_SETINTERFACE ioctl in on_ioctl, not by this request.
        case 9:  // SET_CONFIGURATION
        case 11: // SET_INTERFACE
            return 0;
        default:
            return -EPIPE;
    }
}

// One control transfer: the setup packet, then the data stage (filled in for
// IN, read for OUT). Returns the data length done, or -EPIPE for a stall.
static int control_transfer (UsbDfu* device, const guint8* setup, guint8* data, int capacity)
{
    // The caller must hold device->lock, because the request handlers read and change the DFU
    // state and can schedule an unplug.
    const guint8 requestType = setup[0], request = setup[1];
    const guint16 value = (guint16) (setup[2] | setup[3] << 8);
    const guint16 index = (guint16) (setup[4] | setup[5] << 8);
    // The setup packet's length is bounded by the real buffer, so a wLength of 1024 with room for
    // 512 bytes works on 512. The handlers rely on this limit for every access to data.
    const int length = MIN ((int) (setup[6] | setup[7] << 8), capacity);
    const int before = device->state;
    int result;

    // Bits 5 and 6 of the request type tell standard from class requests, and the low five bits
    // name the recipient. DFU requests must address interface 0, so both 0x21 and 0xa1 with index
    // 0 get through; the rest stalls without a state change.
    if ((requestType & 0x60) == 0x00)
        result = standard_request (device, request, value, data, length);
    else if ((requestType & 0x60) == 0x20 && (requestType & 0x1f) == 0x01 && index == 0)
        result = dfu_request (device, request, value, data, length);
    else
        result = -EPIPE;

    if ((requestType & 0x60) == 0x20 && request < G_N_ELEMENTS (requestNames))
        record_dfu ("dev %d alt %d %s value=%u length=%d -> %s state %s->%s status %d",
                    device->config.devnum,
                    device->alt,
                    requestNames[request],
                    value,
                    length,
                    result < 0 ? "STALL" : "ok",
                    stateNames[before],
                    stateNames[device->state],
                    device->status);
    else
        record_dfu ("dev %d std type=0x%02x request=%u value=0x%04x index=%u length=%d -> %s",
                    device->config.devnum,
                    requestType,
                    request,
                    value,
                    index,
                    length,
                    result < 0 ? "STALL" : "ok");
    return result;
}

// How long a full-speed bus takes for a control transfer with this much
// data: about one frame for setup and status, and 64-byte packets at some
// 1 MB/s on an otherwise idle bus.
static gint64 bus_time_us (const UsbDfu* device, int length)
{
    // Without timing, an URB can be reaped as soon as it is submitted. Otherwise 1024 bytes take
    // 1000 + 1024 = 2024 microseconds.
    if (!device->config.usb_timing)
        return 0;
    return 1000 + (gint64) length;
}

// ---- usbfs ---------------------------------------------------------------

typedef struct
{
    // Both are references, held so that the client and its argument stay valid until finish_reap
    // has answered the ioctl.
    UMockdevIoctlClient* client;
    UMockdevIoctlData* reapArg;
} DeferredReap;

static gboolean finish_reap (gpointer data);

static void reap_into (UMockdevIoctlClient* client, UMockdevIoctlData* arg, UMockdevIoctlData* urb)
{
    // A client killed meanwhile leaves nothing to write into.
    g_autoptr (UMockdevIoctlData) pointer = umockdev_ioctl_data_resolve (arg, 0, sizeof (gpointer), NULL);
    if (pointer == NULL)
    {
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr (pointer, 0, urb);
    umockdev_ioctl_client_complete (client, 0, 0);
}

// Serves the blocking and the non-blocking reap alike: finished URBs go out in submission order,
// each no earlier than its readyAt. Returning TRUE tells umockdev the ioctl is handled, even when
// the answer follows later from finish_reap.
static gboolean handle_reap (UsbDfu* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    GQueue* queue = urbs_of (client);
    PendingUrb* head = g_queue_peek_head (queue);
    // An empty queue gives EAGAIN, or ENODEV once the device is gone. The queue is looked at
    // first, so URBs finished before the unplug can still be collected.
    if (head == NULL)
    {
        g_mutex_lock (&device->lock);
        const gboolean gone = device->gone;
        g_mutex_unlock (&device->lock);
        umockdev_ioctl_client_complete (client, -1, gone ? ENODEV : EAGAIN);
        return TRUE;
    }
    gint64 wait = head->readyAt - g_get_monotonic_time();
    if (wait > 0 && wait < 20000)
    {
        // A short wait is slept out here: the worker's main loop wakes at
        // best to the millisecond, late enough to double a transfer's time.
        g_usleep ((gulong) wait);
        wait = 0;
    }
    // Reached for waits of 20 ms and more. The head stays queued until the timer fires, and the
    // time is rounded up to whole milliseconds so it can't fire before readyAt: 25400 microseconds
    // become 26 ms.
    if (wait > 0)
    {
        // The client waits in the ioctl rather than polling again and again.
        DeferredReap* deferred = g_new0 (DeferredReap, 1);
        deferred->client = g_object_ref (client);
        deferred->reapArg = g_object_ref (arg);
        GSource* source = g_timeout_source_new ((guint) ((wait + 999) / 1000));
        g_source_set_callback (source, finish_reap, deferred, NULL);
        g_source_attach (source, g_main_context_get_thread_default());
        g_source_unref (source);
        return TRUE;
    }
    head = g_queue_pop_head (queue);
    reap_into (client, arg, head->urb);
    pending_urb_free (head);
    return TRUE;
}

// Second half of a deferred reap. It looks at the queue afresh, since another reap may have
// emptied it during the wait; the client then gets EAGAIN. Either way the ioctl is completed
// exactly once.
static gboolean finish_reap (gpointer data)
{
    DeferredReap* deferred = data;
    PendingUrb* head = g_queue_pop_head (urbs_of (deferred->client));
    if (head != NULL)
    {
        reap_into (deferred->client, deferred->reapArg, head->urb);
        pending_urb_free (head);
    }
    else
        umockdev_ioctl_client_complete (deferred->client, -1, EAGAIN);
    g_object_unref (deferred->reapArg);
    g_object_unref (deferred->client);
    g_free (deferred);
    return G_SOURCE_REMOVE;
}

// Runs the control transfer at once and queues the finished URB for handle_reap. The ioctl itself
// succeeds even if the device stalls; the stall travels in the URB's status.
static gboolean handle_submit (UsbDfu* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    g_autoptr (UMockdevIoctlData) urbData = umockdev_ioctl_data_resolve (arg, 0, sizeof (struct usbdevfs_urb), NULL);
    if (urbData == NULL)
    {
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return TRUE;
    }
    struct usbdevfs_urb* urb = (struct usbdevfs_urb*) urbData->data;
    // The first 8 bytes of the buffer are the setup packet, so a shorter one can't be a control
    // transfer. A length of exactly 8 is a transfer without data.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
    {
        umockdev_ioctl_client_complete (client, -1, EINVAL);
        return TRUE;
    }
    g_autoptr (UMockdevIoctlData) buffer = umockdev_ioctl_data_resolve (urbData,
                                                                        G_STRUCT_OFFSET (struct usbdevfs_urb, buffer),
                                                                        (gsize) urb->buffer_length,
                                                                        NULL);
    if (buffer == NULL)
    {
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return TRUE;
    }

    g_mutex_lock (&device->lock);
    // on_ioctl has already checked this, but released the lock afterwards. An unplug may have come
    // in between, so the check is repeated under the same lock that covers the transfer.
    if (device->gone)
    {
        g_mutex_unlock (&device->lock);
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }
    const int result = control_transfer (device, buffer->data, buffer->data + 8, urb->buffer_length - 8);
    g_mutex_unlock (&device->lock);

    // The count leaves out the 8 setup bytes, as usbfs reports it for control URBs: 6 for a
    // GETSTATUS answer in a buffer of 14.
    urb->status = result < 0 ? result : 0;
    urb->actual_length = result < 0 ? 0 : result;
    PendingUrb* pending = g_new0 (PendingUrb, 1);
    pending->urb = g_object_ref (urbData);
    // The time is based on the room for data in the buffer, not on the bytes actually moved, so a
    // short answer takes as long as a full one.
    pending->readyAt = g_get_monotonic_time() + bus_time_us (device, urb->buffer_length - 8);
    g_queue_push_tail (urbs_of (client), pending);
    umockdev_ioctl_client_complete (client, 0, 0);
    return TRUE;
}

// The synchronous USBDEVFS_CONTROL call.
static gboolean handle_control (UsbDfu* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    g_autoptr (UMockdevIoctlData) transferData =
        umockdev_ioctl_data_resolve (arg, 0, sizeof (struct usbdevfs_ctrltransfer), NULL);
    if (transferData == NULL)
    {
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return TRUE;
    }
    struct usbdevfs_ctrltransfer* transfer = (struct usbdevfs_ctrltransfer*) transferData->data;
    // Rebuilds the wire form of the setup packet, low byte first, so that control_transfer can
    // treat this call and a submitted URB alike.
    guint8 setup[8] = {transfer->bRequestType,
                       transfer->bRequest,
                       transfer->wValue & 0xff,
                       transfer->wValue >> 8,
                       transfer->wIndex & 0xff,
                       transfer->wIndex >> 8,
                       transfer->wLength & 0xff,
                       transfer->wLength >> 8};
    g_autoptr (UMockdevIoctlData) data = NULL;
    if (transfer->wLength > 0)
        data = umockdev_ioctl_data_resolve (transferData,
                                            G_STRUCT_OFFSET (struct usbdevfs_ctrltransfer, data),
                                            transfer->wLength,
                                            NULL);
    // Stands in for the data when there is no data stage. The capacity passed with it is 0, so the
    // handlers get a valid pointer but don't read or write through it.
    guint8 scratch[1];
    g_mutex_lock (&device->lock);
    const int result =
        device->gone ? -ENODEV
                     : control_transfer (device, setup, data ? data->data : scratch, data ? transfer->wLength : 0);
    g_mutex_unlock (&device->lock);
    // Unlike a submitted URB, this call reports its outcome directly: a stall becomes errno EPIPE,
    // success returns the number of data bytes. The simulated bus time is not applied here.
    if (result < 0)
        umockdev_ioctl_client_complete (client, -1, -result);
    else
        umockdev_ioctl_client_complete (client, result, 0);
    return TRUE;
}

// Entry point for each ioctl on the node. Every branch completes the client, at once or through
// finish_reap, and returns TRUE; a branch that did neither would leave the client blocked in its
// call.
static gboolean on_ioctl (UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer user_data)
{
    UsbDfu* device = user_data;
    (void) handler;
    const gulong request = umockdev_ioctl_client_get_request (client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);

    // Must come before the check for a gone device: it lets the client collect URBs that finished
    // before the unplug, as promised by USBDEVFS_CAP_REAP_AFTER_DISCONNECT below.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
        return handle_reap (device, client, arg);

    g_mutex_lock (&device->lock);
    const gboolean gone = device->gone;
    g_mutex_unlock (&device->lock);
    if (gone)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }

    switch (request)
    {
        case USBDEVFS_GET_CAPABILITIES:
        {
            g_autoptr (UMockdevIoctlData) caps = umockdev_ioctl_data_resolve (arg, 0, sizeof (guint32), NULL);
            if (caps == NULL)
            {
                umockdev_ioctl_client_complete (client, -1, EFAULT);
                return TRUE;
            }
            *(guint32*) caps->data = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_client_complete (client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_SUBMITURB:
            return handle_submit (device, client, arg);
        case USBDEVFS_CONTROL:
            return handle_control (device, client, arg);
        case USBDEVFS_DISCARDURB:
            // Every URB is complete once submitted: nothing left to discard.
            umockdev_ioctl_client_complete (client, -1, EINVAL);
            return TRUE;
        case USBDEVFS_SETINTERFACE:
        {
            g_autoptr (UMockdevIoctlData) setting =
                umockdev_ioctl_data_resolve (arg, 0, sizeof (struct usbdevfs_setinterface), NULL);
            if (setting == NULL)
            {
                umockdev_ioctl_client_complete (client, -1, EFAULT);
                return TRUE;
            }
            const struct usbdevfs_setinterface* which = (const struct usbdevfs_setinterface*) setting->data;
            // This keeps device->alt at 0 or 1, which dfu_upload needs to choose its source and
            // dfu_dnload to index the flash arrays.
            if (which->interface != 0 || which->altsetting > 1)
            {
                umockdev_ioctl_client_complete (client, -1, EINVAL);
                return TRUE;
            }
            g_mutex_lock (&device->lock);
            device->alt = (int) which->altsetting;
            record_dfu ("dev %d set alt %u", device->config.devnum, which->altsetting);
            g_mutex_unlock (&device->lock);
            umockdev_ioctl_client_complete (client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            if (device->config.claim_busy)
            {
                record_dfu ("dev %d claim refused: busy", device->config.devnum);
                umockdev_ioctl_client_complete (client, -1, EBUSY);
                return TRUE;
            }
            umockdev_ioctl_client_complete (client, 0, 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete (client, 0, 0);
            return TRUE;
        // Logged and acknowledged without touching the DFU state or the alternate setting.
        case USBDEVFS_RESET:
            record_dfu ("dev %d usb reset", device->config.devnum);
            umockdev_ioctl_client_complete (client, 0, 0);
            return TRUE;
        // ENODATA is how usbfs says that no kernel driver is bound to the interface, so the client
        // has nothing to detach.
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete (client, -1, ENODATA);
            return TRUE;
        default:
            record_dfu ("dev %d unhandled ioctl 0x%lx", device->config.devnum, request);
            umockdev_ioctl_client_complete (client, -1, ENOTTY);
            return TRUE;
    }
}

// ---- plugging --------------------------------------------------------------

UsbDfu* usb_dfu_new (UMockdevTestbed* testbed, const UsbDfuConfig* config)
{
    UsbDfu* device = g_new0 (UsbDfu, 1);
    device->testbed = g_object_ref (testbed);
    device->config = *config;
    device->config.serial = g_strdup (config->serial);
    device->mainContext = g_main_context_ref (g_main_context_default());
    device->devnode = g_strdup_printf ("/dev/bus/usb/001/%03d", config->devnum);
    device->flash[0] = g_byte_array_new();
    device->flash[1] = g_byte_array_new();
    g_mutex_init (&device->lock);
    device->handler = umockdev_ioctl_base_new();
    g_signal_connect (device->handler, "handle-ioctl", G_CALLBACK (on_ioctl), device);
    return device;
}

// The function is called on the main context after an unplug the device asked for itself, with
// TRUE if a completed download led to it. A direct call of usb_dfu_unplug does not trigger it.
void usb_dfu_set_gone_func (UsbDfu* device, UsbDfuGoneFunc func, gpointer user_data)
{
    device->goneFunc = func;
    device->goneData = user_data;
}

// Puts the device on the bus in dfuIDLE with alternate setting 0, after the lock-guarded state is
// reset so that the first ioctl finds it ready. Flash contents are kept from an earlier plug.
void usb_dfu_plug (UsbDfu* device)
{
    g_mutex_lock (&device->lock);
    device->gone = FALSE;
    device->plugged = TRUE;
    device->alt = 0;
    device->state = dfuIDLE;
    device->status = statusOK;
    device->downloadStarted = FALSE;
    g_mutex_unlock (&device->lock);

    // The handler first, so the node answers as soon as libusb learns of it.
    g_autoptr (GError) error = NULL;
    if (!umockdev_testbed_attach_ioctl (device->testbed, device->devnode, device->handler, &error))
        g_printerr ("rivu-emulator: cannot attach %s: %s\n", device->devnode, error->message);

    // The sysfs attribute holds the device descriptor followed by the configuration, 18 + 36 = 54
    // bytes, written as 108 hex digits for the record.
    GByteArray* descriptors = device_descriptor (device);
    GByteArray* configuration = configuration_descriptor (device);
    g_byte_array_append (descriptors, configuration->data, configuration->len);
    g_byte_array_unref (configuration);
    GString* hex = g_string_new (NULL);
    for (guint i = 0; i < descriptors->len; i++)
        g_string_append_printf (hex, "%02x", descriptors->data[i]);
    g_byte_array_unref (descriptors);

    // The number appears in several forms that must agree: 7 gives the path 1-7 and the node
    // 001/007, the same node that devnode names. The doubled backslashes put a literal \n into the
    // record, which umockdev turns into the attribute's trailing newline.
    const int n = device->config.devnum;
    g_autofree char* record = g_strdup_printf ("P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                                               "N: bus/usb/001/%03d\n"
                                               "E: SUBSYSTEM=usb\n"
                                               "E: DEVTYPE=usb_device\n"
                                               "E: DRIVER=usb\n"
                                               "E: BUSNUM=001\n"
                                               "E: DEVNUM=%03d\n"
                                               "E: DEVNAME=/dev/bus/usb/001/%03d\n"
                                               "E: PRODUCT=%x/%x/100\n"
                                               "E: TYPE=0/0/0\n"
                                               "A: busnum=1\\n\n"
                                               "A: devnum=%d\\n\n"
                                               "A: speed=12\\n\n"
                                               "A: bConfigurationValue=1\\n\n"
                                               "A: bNumConfigurations=1\\n\n"
                                               "A: bNumInterfaces= 1\\n\n"
                                               "A: idVendor=%04x\\n\n"
                                               "A: idProduct=%04x\\n\n"
                                               "A: manufacturer=KIV\\n\n"
                                               "A: product=KIV Rivu Bootloader\\n\n"
                                               "A: serial=%s\\n\n"
                                               "H: descriptors=%s\n",
                                               n,
                                               n,
                                               n,
                                               n,
                                               device->config.vendor,
                                               device->config.product,
                                               n,
                                               device->config.vendor,
                                               device->config.product,
                                               device->config.serial,
                                               hex->str);
    g_string_free (hex, TRUE);
    if (!umockdev_testbed_add_from_string (device->testbed, record, &error))
        g_printerr ("rivu-emulator: cannot add the USB device: %s\n", error->message);
    // Adding it sent the "add" uevent.
    device->syspath = g_strdup_printf ("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", n);
    record_event ("usb add %04x:%04x dev %d serial %s",
                  device->config.vendor,
                  device->config.product,
                  n,
                  device->config.serial);
}

// Harmless to repeat: a second call finds plugged already FALSE and returns. It takes
// device->lock, which is not recursive, so it can't be called from within a request handler; those
// go through request_unplug.
void usb_dfu_unplug (UsbDfu* device)
{
    g_mutex_lock (&device->lock);
    const gboolean wasPlugged = device->plugged;
    device->gone = TRUE;
    device->plugged = FALSE;
    g_mutex_unlock (&device->lock);
    if (!wasPlugged)
        return;
    // The event goes out before the removal, while the device still exists in the testbed for it
    // to refer to.
    umockdev_testbed_uevent (device->testbed, device->syspath, "remove");
    umockdev_testbed_remove_device (device->testbed, device->syspath);
    record_event ("usb remove dev %d", device->config.devnum);
}

// Carries an unplug from the worker thread to the main context; unplug_on_main frees it.
typedef struct
{
    UsbDfu* device;
    gboolean afterGoodDownload;
} GoneRequest;

// Runs once per request on the main context, without the lock. The callback comes after the
// removal, so it finds the device off the bus, and the device is not touched again after it
// returns.
static gboolean unplug_on_main (gpointer data)
{
    GoneRequest* request = data;
    usb_dfu_unplug (request->device);
    if (request->device->goneFunc != NULL)
        request->device->goneFunc (request->device, request->afterGoodDownload, request->device->goneData);
    g_free (request);
    return G_SOURCE_REMOVE;
}

// Called with the lock held, from the worker thread: requests stop being
// answered at once; the sysfs record goes on the main context, after the
// manifestation time for a device that resets itself.
static void request_unplug (UsbDfu* device, gboolean after_good_download)
{
    GoneRequest* request = g_new0 (GoneRequest, 1);
    request->device = device;
    request->afterGoodDownload = after_good_download;
    guint delay = 0;
    // After a good download the device keeps answering until the timer fires, 200 ms later with a
    // flash speed set, so the host can still poll. For a pulled plug, gone is set now but plugged
    // stays TRUE; otherwise usb_dfu_unplug would return early and send no remove event.
    if (after_good_download)
        delay = device->config.flash_bytes_per_s == 0 ? 0 : manifestMs;
    else
        device->gone = TRUE;
    GSource* source = g_timeout_source_new (delay);
    g_source_set_callback (source, unplug_on_main, request, NULL);
    g_source_attach (source, device->mainContext);
    g_source_unref (source);
}

// Releases what usb_dfu_new and later calls allocated; NULL is accepted. It sends no remove event,
// which is the job of usb_dfu_unplug.
void usb_dfu_free (UsbDfu* device)
{
    if (device == NULL)
        return;
    g_object_unref (device->handler);
    g_object_unref (device->testbed);
    g_main_context_unref (device->mainContext);
    g_byte_array_unref (device->flash[0]);
    g_byte_array_unref (device->flash[1]);
    g_free (device->pendingBlock);
    // The cast drops the const of the configuration field; the string is the private copy made in
    // usb_dfu_new.
    g_free ((char*) device->config.serial);
    g_free (device->devnode);
    g_free (device->syspath);
    g_mutex_clear (&device->lock);
    g_free (device);
}
