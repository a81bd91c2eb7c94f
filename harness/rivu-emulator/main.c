// rivu-emulator: runs a command line with a KIV Rivu drum emulated below the
// drivers. A umockdev testbed stands in for the kernel's /dev and /sys; the
// command and every process it starts (LD_PRELOAD of umockdev's preload
// library and UMOCKDEV_DIR are inherited) see the drum's MIDI port through
// the ALSA sequencer and, once it has been told to reboot, its DFU
// bootloader on USB.
//
//   rivu-emulator [options] -- command [arguments...]
//
// Exits with the command's exit code (128 + signal number when a signal
// ended it).
#define _GNU_SOURCE // nftw
#include "midi-glue.h"
#include "record.h"
#include "usb-dfu.h"

#include <errno.h>
#include <ftw.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

// Builds a simulated machine, runs one command inside it and ends with that command's exit code.
// The command line is parsed into one Options record; from it main sets up the testbed, one or two
// DFU devices and the MIDI side, and only then starts the child. After that the GLib main loop
// drives everything: timers plug devices in, the bootloader message swaps the MIDI port for the
// USB bootloader, and the child's exit stops the loop. The callbacks share a single Emulator
// passed as user data. The restart under the preload library has to come before any of this,
// because it replaces the process.
typedef struct
{
    char* recordDir;
    gboolean recordOrigin;
    int bootloaderDelayMs;
    gboolean bootloaderPresent;
    int bootloaderAtMs;
    int midiPortAtMs;
    gboolean ignoreMessage;
    gboolean fast;
    int flashSpeed;
    gboolean noUsbTiming;
    int transferSize;
    gint64 uploadSize;
    gboolean notTolerant;
    char* dnloadError;
    int dnloadErrorBlock;
    gboolean getstatusFails;
    gint64 unplugAfter;
    char* secondDevice;
    gboolean midiOpenFails;
    char** extraMidi;
    gboolean rebootToMidi;
    gboolean usbRootOnly;
    gboolean claimBusy;
    char** command;
} Options;

// Lives on main's stack and is passed by address to timers, signal sources and device callbacks,
// so it must outlast the main loop and the freeing of the devices. second stays NULL without
// --second-dfu-device, and child is above 0 only while the command runs.
typedef struct
{
    Options options;
    UMockdevTestbed* testbed;
    UsbDfu* bootloader;
    UsbDfu* second;
    MidiGlue* midi;
    GMainLoop* loop;
    GPid child;
    int exitCode;
} Emulator;

// The index in the table is the status code itself, so the order of the names must not change:
// "errwrite" matches the fourth entry, case ignored, and gives 3. The search starts at 1, so "OK"
// and an unknown name both give 0, which parse_options refuses.
static guint8 parse_dfu_status (const char* name)
{
    static const char* const names[] = {"OK",
                                        "errTARGET",
                                        "errFILE",
                                        "errWRITE",
                                        "errERASE",
                                        "errCHECK_ERASED",
                                        "errPROG",
                                        "errVERIFY",
                                        "errADDRESS",
                                        "errNOTDONE",
                                        "errFIRMWARE",
                                        "errVENDOR",
                                        "errUSBR",
                                        "errPOR",
                                        "errUNKNOWN",
                                        "errSTALLEDPKT"};
    for (guint i = 1; i < G_N_ELEMENTS (names); i++)
        if (g_ascii_strcasecmp (name, names[i]) == 0)
            return (guint8) i;
    return 0;
}

// Used for both DFU devices. Fields not set here stay zero, so the injected faults (download
// error, failing GETSTATUS, unplugging, busy interface) reach only the device for which main adds
// them. The serial pointer is stored as it is; the callers pass string literals, which stay valid.
static UsbDfuConfig bootloader_config (const Options* options, int devnum, const char* serial)
{
    UsbDfuConfig config = {0};
    config.vendor = 0x7d4f;
    config.product = 0x0e36;
    config.serial = serial;
    config.devnum = devnum;
    config.transfer_size = (guint) options->transferSize;
    // The casts to unsigned types rely on parse_options having refused negative values. A
    // --flash-speed of 0 hands over the same 0 as --fast, but leaves the USB timing on.
    config.flash_bytes_per_s = options->fast ? 0 : (guint) options->flashSpeed;
    config.usb_timing = !options->fast && !options->noUsbTiming;
    config.upload_size = (gsize) options->uploadSize;
    config.manifestation_tolerant = !options->notTolerant;
    return config;
}

// --usb-root-only: every user may reach the testbed (its directories, the
// sequencer and the sockets behind the device nodes), but the usbfs nodes
// stay root's alone (mode 0600), as on a machine without a udev rule that
// gives the signed-in user the drum: a command run as another user meets
// EACCES, which libusb reports as LIBUSB_ERROR_ACCESS.
static int open_testbed_entry (const char* path, const struct stat* info, int type, struct FTW* where)
{
    (void) where;
    // The socket test must stand before the FTW_F test, since nftw reports anything that is
    // neither a directory nor a symbolic link as FTW_F. A socket would otherwise get 0644, and
    // connecting to a Unix socket needs write permission.
    if (type == FTW_D)
        chmod (path, 0755);
    else if (S_ISSOCK (info->st_mode))
        chmod (path, 0777);
    else if (type == FTW_F)
        chmod (path, strstr (path, "/dev/bus/usb/") != NULL && strstr (path, "/ioctl/") == NULL ? 0600 : 0644);
    // Any other value would stop nftw before it has seen the whole tree.
    return 0;
}

// Called again after each plugging in, because nodes created later have not been through the
// earlier walk. Without --usb-root-only the modes are left as the testbed made them.
static void open_testbed (Emulator* emulator)
{
    if (!emulator->options.usbRootOnly)
        return;
    const char* root = umockdev_testbed_get_root_dir (emulator->testbed);
    g_autofree char* dev = g_build_filename (root, "dev", NULL);
    g_autofree char* ioctl = g_build_filename (root, "ioctl", NULL);
    g_autofree char* seq = g_build_filename (root, "dev", "snd", "seq", NULL);
    // The sticky bit lets every user create entries here but not delete those of others.
    chmod (root, 01777); // the clients bind their uevent sockets here
    // FTW_PHYS keeps the walk from following symbolic links, so chmod is not led out of the tree
    // by one; 16 is the number of directories nftw may hold open at once.
    nftw (dev, open_testbed_entry, 16, FTW_PHYS);
    nftw (ioctl, open_testbed_entry, 16, FTW_PHYS);
    // Comes after the walk over dev, which would leave a regular file at 0644 and so unwritable
    // for another user, while sequencer clients open it for writing too.
    chmod (seq, 0666);
}

// The order matters: the device's nodes must exist before open_testbed can set their modes.
static void plug_bootloader (Emulator* emulator)
{
    usb_dfu_plug (emulator->bootloader);
    open_testbed (emulator);
}

// Timer form of plug_bootloader; G_SOURCE_REMOVE makes it fire once instead of plugging the device
// in again at every interval.
static gboolean plug_bootloader_later (gpointer data)
{
    plug_bootloader (data);
    return G_SOURCE_REMOVE;
}

// --bootloader-at: a drum left in its bootloader is plugged in, with the
// second DFU device when there is one, and no message asked for it.
static gboolean plug_bootloaders_at (gpointer data)
{
    Emulator* emulator = data;
    // The second device goes first so that the one open_testbed call inside plug_bootloader covers
    // the nodes of both.
    if (emulator->second != NULL)
        usb_dfu_plug (emulator->second);
    plug_bootloader (emulator);
    return G_SOURCE_REMOVE;
}

// --midi-port-at: the drum in MIDI mode is plugged in.
static gboolean add_midi_port_at (gpointer data)
{
    Emulator* emulator = data;
    midi_glue_add_drum (emulator->midi);
    open_testbed (emulator);
    return G_SOURCE_REMOVE;
}

// The drum has taken the bootloader message: its MIDI port goes away at once,
// its bootloader comes up on USB after the reboot delay.
static void on_bootloader_message (gpointer data)
{
    // With --ignore-message the port stays, so a command that sends the message again gets another
    // line in the log. Otherwise the port is removed before the timer is set, and for the length
    // of the delay (1500 ms by default) the drum is visible neither on MIDI nor on USB, as during
    // a real reboot. A delay of 0 still goes through the main loop.
    Emulator* emulator = data;
    if (emulator->options.ignoreMessage)
    {
        record_event ("bootloader message ignored");
        return;
    }
    midi_glue_remove_drum (emulator->midi);
    g_timeout_add ((guint) emulator->options.bootloaderDelayMs, plug_bootloader_later, emulator);
}

// After a good download a device that is not manifestation tolerant resets
// into its application: optionally its MIDI port comes back.
static void on_bootloader_gone (UsbDfu* device, gboolean afterGoodDownload, gpointer data)
{
    Emulator* emulator = data;
    (void) device;
    // Both conditions are needed: a device that left the bus for another reason, such as a
    // simulated unplugging, must not come back as a working drum.
    if (afterGoodDownload && emulator->options.rebootToMidi)
        midi_glue_add_drum (emulator->midi);
}

// Turns the wait status into a shell-style exit code: a normal exit with 3 gives 3, an end by
// SIGTERM (15) gives 143. GLib has already reaped the process when this runs.
static void on_child_exit (GPid pid, int status, gpointer data)
{
    Emulator* emulator = data;
    if (WIFEXITED (status))
        emulator->exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        emulator->exitCode = 128 + WTERMSIG (status);
    else
        emulator->exitCode = 1;
    record_event ("command ended: %d", emulator->exitCode);
    g_spawn_close_pid (pid);
    // The number may now be given to another process; 0 keeps forward_signal from sending a signal
    // to it.
    emulator->child = 0;
    g_main_loop_quit (emulator->loop);
}

// The emulator does not stop on the signal itself. It passes it on and keeps running until
// on_child_exit reports how the command ended, so a command that handles SIGTERM can finish in its
// own time against a living testbed. GLib calls this from the main loop and not in signal context,
// so ordinary functions may be used here.
static gboolean forward_signal (Emulator* emulator, int signal)
{
    if (emulator->child > 0)
        kill (emulator->child, signal);
    else
        g_main_loop_quit (emulator->loop);
    // Keeps the source installed, so a second Ctrl+C is passed on as well.
    return G_SOURCE_CONTINUE;
}

static gboolean on_sigterm (gpointer data) { return forward_signal (data, SIGTERM); }
static gboolean on_sigint (gpointer data) { return forward_signal (data, SIGINT); }
static gboolean on_sighup (gpointer data) { return forward_signal (data, SIGHUP); }

// Sets the defaults, lets GLib write the given values straight into the fields, then checks what
// GLib cannot: ranges, names and combinations. Each failure prints its reason and returns FALSE,
// upon which main exits with 2 before anything has been created.
static gboolean parse_options (int argc, char** argv, Options* options)
{
    // Defaults must be in place before parsing, since the fields of options that are not given are
    // left alone.
    options->bootloaderDelayMs = 1500;
    // -1 means "not given" for both times, because 0 is a valid moment: as soon as the main loop
    // runs.
    options->bootloaderAtMs = -1;
    options->midiPortAtMs = -1;
    options->flashSpeed = 16384;
    options->transferSize = 1024;
    options->uploadSize = 16384;
    options->dnloadErrorBlock = 2;

    // Cannot be static: the entries hold addresses of fields in the caller's Options, known only
    // at run time.
    const GOptionEntry entries[] = {
        {"record", 0, 0, G_OPTION_ARG_FILENAME, &options->recordDir, "Write the record files into DIR", "DIR"},
        {"record-origin",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->recordOrigin,
         "Also write the wall-clock time of the record's 0 ms (origin, in us since the epoch)",
         NULL},
        {"bootloader-delay",
         0,
         0,
         G_OPTION_ARG_INT,
         &options->bootloaderDelayMs,
         "Time from the bootloader message to the bootloader on USB (default 1500)",
         "MS"},
        {"bootloader-present",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->bootloaderPresent,
         "The drum is in its bootloader from the start (no MIDI port)",
         NULL},
        {"bootloader-at",
         0,
         0,
         G_OPTION_ARG_INT,
         &options->bootloaderAtMs,
         "The drum, already in its bootloader, is plugged in MS after the command started (no MIDI port; with "
         "--second-dfu-device that device comes at the same moment)",
         "MS"},
        {"midi-port-at",
         0,
         0,
         G_OPTION_ARG_INT,
         &options->midiPortAtMs,
         "The drum's MIDI port is added MS after the command started",
         "MS"},
        {"ignore-message", 0, 0, G_OPTION_ARG_NONE, &options->ignoreMessage, "Fault: never reboot", NULL},
        {"fast", 0, 0, G_OPTION_ARG_NONE, &options->fast, "No flash write time and no USB bus time", NULL},
        {"flash-speed",
         0,
         0,
         G_OPTION_ARG_INT,
         &options->flashSpeed,
         "Flash write speed behind bwPollTimeout (default 16384)",
         "BYTES/S"},
        {"no-usb-timing",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->noUsbTiming,
         "Control transfers take no time (default: as on a full-speed bus)",
         NULL},
        {"transfer-size", 0, 0, G_OPTION_ARG_INT, &options->transferSize, "wTransferSize (default 1024)", "BYTES"},
        {"upload-size",
         0,
         0,
         G_OPTION_ARG_INT64,
         &options->uploadSize,
         "What an upload of alternate setting 0 returns (default 16384)",
         "BYTES"},
        {"not-manifestation-tolerant",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->notTolerant,
         "Reset (leave the bus) at the end of a good download",
         NULL},
        {"reboot-to-midi",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->rebootToMidi,
         "After such a reset the MIDI port comes back",
         NULL},
        {"dnload-error",
         0,
         0,
         G_OPTION_ARG_STRING,
         &options->dnloadError,
         "Fault: a download ends in dfuERROR with this status (errWRITE, errVERIFY, ...)",
         "STATUS"},
        {"dnload-error-block",
         0,
         0,
         G_OPTION_ARG_INT,
         &options->dnloadErrorBlock,
         "Blocks written before that status (default 2)",
         "N"},
        {"getstatus-fails",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->getstatusFails,
         "Fault: GETSTATUS stalls once a download has started",
         NULL},
        {"unplug-after",
         0,
         0,
         G_OPTION_ARG_INT64,
         &options->unplugAfter,
         "Fault: unplugged when that many bytes were downloaded",
         "BYTES"},
        {"second-dfu-device",
         0,
         0,
         G_OPTION_ARG_STRING,
         &options->secondDevice,
         "Fault: another DFU device is plugged in, with this USB identifier (e.g. 7d4f:0e36, 0483:df11)",
         "VID:PID"},
        {"midi-open-fails",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->midiOpenFails,
         "Fault: the MIDI port cannot be opened",
         NULL},
        {"claim-busy",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->claimBusy,
         "Fault: the bootloader's interface cannot be claimed (EBUSY), as when another program holds it",
         NULL},
        {"usb-root-only",
         0,
         0,
         G_OPTION_ARG_NONE,
         &options->usbRootOnly,
         "Fault: the testbed is open to every user but the bootloader's USB node only to root (run the command as "
         "another user to meet LIBUSB_ERROR_ACCESS)",
         NULL},
        {"extra-midi", 0, 0, G_OPTION_ARG_STRING_ARRAY, &options->extraMidi, "Another MIDI client and port", "NAME"},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &options->command, NULL, "-- COMMAND [ARGUMENTS...]"},
        {NULL, 0, 0, 0, NULL, NULL, NULL}};

    g_autoptr (GOptionContext) context = g_option_context_new ("-- COMMAND [ARGUMENTS...]");
    g_option_context_set_summary (context,
                                  "Runs COMMAND with a KIV Rivu drum emulated below the drivers: its MIDI port on "
                                  "the ALSA sequencer, and after the bootloader message its DFU bootloader on USB.");
    g_option_context_add_main_entries (context, entries, NULL);
    g_autoptr (GError) error = NULL;
    if (!g_option_context_parse (context, &argc, &argv, &error))
    {
        g_printerr ("rivu-emulator: %s\n", error->message);
        return FALSE;
    }
    if (options->command == NULL || options->command[0] == NULL)
    {
        g_printerr ("rivu-emulator: no command given\n");
        return FALSE;
    }
    // These two only take the scan's output so that it can be checked; main scans the same text
    // again for the values. Both halves must match: "0483:df11" gives 2, while "0483" alone gives
    // 1 and is refused.
    unsigned vendor, product;
    if (options->secondDevice != NULL && sscanf (options->secondDevice, "%4x:%4x", &vendor, &product) != 2)
    {
        g_printerr ("rivu-emulator: not a USB identifier: %s\n", options->secondDevice);
        return FALSE;
    }
    if (options->dnloadError != NULL && parse_dfu_status (options->dnloadError) == 0)
    {
        g_printerr ("rivu-emulator: unknown DFU status %s\n", options->dnloadError);
        return FALSE;
    }
    // Later code casts these numbers to unsigned types, where a negative one would turn into a
    // huge delay, speed or size.
    if (options->transferSize < 1 || options->transferSize > 4096 || options->flashSpeed < 0 || options->uploadSize < 0
        || options->bootloaderDelayMs < 0 || options->bootloaderAtMs < -1 || options->midiPortAtMs < -1)
    {
        g_printerr ("rivu-emulator: a number is out of range\n");
        return FALSE;
    }
    // Each term is 0 or 1, so the sum counts the chosen start states. --bootloader-at 0 with
    // --midi-port-at 500 gives 2 and is refused, although one of the times is 0.
    if ((options->bootloaderAtMs >= 0) + (options->midiPortAtMs >= 0) + options->bootloaderPresent > 1)
    {
        g_printerr ("rivu-emulator: --bootloader-present, --bootloader-at and --midi-port-at exclude each other\n");
        return FALSE;
    }
    return TRUE;
}

// The emulator runs under umockdev's preload library itself, as umockdev
// expects of the process that sends uevents (it looks devices up in the
// testbed's /sys); the command and everything it starts inherit it.
static void run_under_preload (char** argv)
{
    // On the second pass the library is already named here and the function returns; without this
    // test the program would execute itself forever.
    const char* preload = g_getenv ("LD_PRELOAD");
    if (preload != NULL && strstr (preload, "libumockdev-preload.so") != NULL)
        return;
    // Libraries that were already preloaded are kept behind umockdev's: "libfoo.so" becomes
    // "libumockdev-preload.so.0:libfoo.so".
    g_autofree char* value = preload != NULL && *preload != '\0'
                                 ? g_strdup_printf ("libumockdev-preload.so.0:%s", preload)
                                 : g_strdup ("libumockdev-preload.so.0");
    g_setenv ("LD_PRELOAD", value, TRUE);
    // The dynamic linker reads LD_PRELOAD only at program start, hence the restart. /proc/self/exe
    // finds the running binary whatever PATH and argv[0] say, and execv returns only on failure.
    execv ("/proc/self/exe", argv);
    g_printerr ("rivu-emulator: cannot run again under umockdev's preload library: %s\n", g_strerror (errno));
    exit (1);
}

// Exit codes of its own are 2 for bad options, 1 when the restart or the MIDI side fails and 127
// when the command cannot be started; otherwise the command's code is passed on.
int main (int argc, char** argv)
{
    run_under_preload (argv);
    Emulator emulator = {0};
    if (!parse_options (argc, argv, &emulator.options))
        return 2;
    const Options* options = &emulator.options;
    // Called even without --record, since it also sets the zero point of the record's clock.
    record_open (options->recordDir);
    if (options->recordOrigin)
        record_origin();

    emulator.testbed = umockdev_testbed_new(); // sets UMOCKDEV_DIR for the command
    emulator.loop = g_main_loop_new (NULL, FALSE);

    // The device numbers 5 and 7 and the serials differ so that both devices can be told apart,
    // even when --second-dfu-device names the same vendor and product.
    UsbDfuConfig config = bootloader_config (options, 5, "RIVU0001");
    if (options->dnloadError != NULL)
    {
        config.dnload_error = parse_dfu_status (options->dnloadError);
        config.dnload_error_block = (guint) options->dnloadErrorBlock;
    }
    config.getstatus_fails = options->getstatusFails;
    config.unplug_after_bytes = (gsize) options->unplugAfter;
    config.claim_busy = options->claimBusy;
    emulator.bootloader = usb_dfu_new (emulator.testbed, &config);
    // Only the drum's bootloader gets this callback; a second device leaving the bus does not
    // touch the MIDI port.
    usb_dfu_set_gone_func (emulator.bootloader, on_bootloader_gone, &emulator);

    if (options->secondDevice)
    {
        unsigned vendor = 0, product = 0;
        sscanf (options->secondDevice, "%4x:%4x", &vendor, &product);
        UsbDfuConfig other = bootloader_config (options, 7, "OTHER0002");
        other.vendor = (guint16) vendor;
        other.product = (guint16) product;
        emulator.second = usb_dfu_new (emulator.testbed, &other);
        // With --bootloader-at this is left to plug_bootloaders_at, so that both devices appear
        // together.
        if (options->bootloaderAtMs < 0)
            usb_dfu_plug (emulator.second);
    }

    emulator.midi = midi_glue_new (emulator.testbed, on_bootloader_message, &emulator);
    if (emulator.midi == NULL)
        return 1;
    // Must precede midi_glue_add_drum, which reads the setting at the moment it creates the port.
    midi_glue_set_open_fails (emulator.midi, options->midiOpenFails);
    for (char** name = options->extraMidi; name != NULL && *name != NULL; name++)
        midi_glue_add_other (emulator.midi, *name);
    // With neither branch taken, the drum is absent at first and one of the timers below brings
    // it.
    if (options->bootloaderPresent)
        plug_bootloader (&emulator);
    else if (options->bootloaderAtMs < 0 && options->midiPortAtMs < 0)
        midi_glue_add_drum (emulator.midi);
    // Needed even when plug_bootloader has just done it in one of the cases: otherwise the
    // sequencer node and a second device would keep their modes. It runs before the command can
    // look at them.
    open_testbed (&emulator);

    g_autoptr (GError) error = NULL;
    // DO_NOT_REAP_CHILD is what lets the child watch below obtain the exit status. The NULL
    // environment means the child inherits this one, with LD_PRELOAD and UMOCKDEV_DIR, and without
    // CHILD_INHERITS_STDIN it would read from /dev/null.
    if (!g_spawn_async (NULL,
                        options->command,
                        NULL,
                        G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN,
                        NULL,
                        NULL,
                        &emulator.child,
                        &error))
    {
        g_printerr ("rivu-emulator: cannot start %s: %s\n", options->command[0], error->message);
        return 127;
    }
    record_event ("command started: pid %d", (int) emulator.child);
    // Set after the spawn so that the milliseconds count from the command's start. Both timers
    // fire only once the loop below runs.
    if (options->bootloaderAtMs >= 0)
        g_timeout_add ((guint) options->bootloaderAtMs, plug_bootloaders_at, &emulator);
    if (options->midiPortAtMs >= 0)
        g_timeout_add ((guint) options->midiPortAtMs, add_midi_port_at, &emulator);
    // A command that has already ended is not missed: it stays unreaped until this watch collects
    // its status.
    g_child_watch_add (emulator.child, on_child_exit, &emulator);
    g_unix_signal_add (SIGTERM, on_sigterm, &emulator);
    g_unix_signal_add (SIGINT, on_sigint, &emulator);
    g_unix_signal_add (SIGHUP, on_sighup, &emulator);

    g_main_loop_run (emulator.loop);

    // The MIDI side and the devices go before the testbed they were created on, and the record is
    // closed last so that events logged during the teardown can still be written.
    midi_glue_free (emulator.midi);
    usb_dfu_free (emulator.second);
    usb_dfu_free (emulator.bootloader);
    g_object_unref (emulator.testbed); // removes the testbed's directory
    g_main_loop_unref (emulator.loop);
    record_close();
    return emulator.exitCode;
}
