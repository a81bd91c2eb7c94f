// The emulator's record files (see record.h).
#include "record.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

// Keeps one process-wide record: a start time and a set of files, guarded by one lock. record_open
// must run first and before other threads write, since it sets the clock and the file pointers
// without locking. Without a directory the pointers stay NULL and the writers do nothing, so
// callers need not know whether recording is on.
static GMutex lock;
static char* directory;
static gint64 start_us;
static FILE* events;
static FILE* midi;
static FILE* dfu;
static FILE* flash[2];

// NULL means either no recording or a failed open; callers treat both alike, and a failure is only
// reported.
static FILE* open_in_directory (const char* name, const char* mode)
{
    if (directory == NULL)
        return NULL;
    g_autofree char* path = g_build_filename (directory, name, NULL);
    FILE* file = fopen (path, mode);
    if (file == NULL)
        g_printerr ("rivu-emulator: cannot write %s: %s\n", path, g_strerror (errno));
    return file;
}

void record_open (const char* dir)
{
    start_us = g_get_monotonic_time();
    if (dir == NULL)
        return;
    g_mkdir_with_parents (dir, 0755);
    directory = g_strdup (dir);
    events = open_in_directory ("events.log", "w");
    midi = open_in_directory ("midi.bin", "wb");
    dfu = open_in_directory ("dfu.log", "w");
}

void record_origin (void)
{
    FILE* file = open_in_directory ("origin", "w");
    if (file == NULL)
        return;
    // Subtracts the time passed since record_open from the wall clock: 2000 us after the start,
    // the result is the current time less 2000.
    fprintf (file, "%" G_GINT64_FORMAT "\n", g_get_real_time() - (g_get_monotonic_time() - start_us));
    fclose (file);
}

// Resetting the pointer makes a later write or second close do nothing instead of using a closed
// file.
static void close_file (FILE** file)
{
    if (*file != NULL)
        fclose (*file);
    *file = NULL;
}

void record_close (void)
{
    g_mutex_lock (&lock);
    close_file (&events);
    close_file (&midi);
    close_file (&dfu);
    close_file (&flash[0]);
    close_file (&flash[1]);
    g_mutex_unlock (&lock);
}

gint64 record_elapsed_ms (void) { return (g_get_monotonic_time() - start_us) / 1000; }

// The caller holds the lock. As the time is taken under it, stamps within a file never run
// backwards.
static void write_line (FILE* file, const char* format, va_list args)
{
    if (file == NULL)
        return;
    g_autofree char* text = g_strdup_vprintf (format, args);
    fprintf (file, "%" G_GINT64_FORMAT " %s\n", record_elapsed_ms(), text);
    fflush (file);
}

void record_event (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    g_mutex_lock (&lock);
    write_line (events, format, args);
    g_mutex_unlock (&lock);
    va_end (args);
}

void record_dfu (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    g_mutex_lock (&lock);
    write_line (dfu, format, args);
    g_mutex_unlock (&lock);
    va_end (args);
}

void record_midi (const guint8* bytes, gsize length)
{
    g_mutex_lock (&lock);
    if (midi != NULL)
    {
        fwrite (bytes, 1, length, midi);
        fflush (midi);
    }
    g_mutex_unlock (&lock);
}

// A new download into an alternate setting starts its file afresh.
void record_flash_start (int alt)
{
    if (alt < 0 || alt > 1)
        return;
    g_mutex_lock (&lock);
    // Closes the previous download's file; reopening with "wb" then empties it, alt1.bin for
    // setting 1.
    close_file (&flash[alt]);
    g_autofree char* name = g_strdup_printf ("alt%d.bin", alt);
    flash[alt] = open_in_directory (name, "wb");
    g_mutex_unlock (&lock);
}

void record_flash_write (int alt, const guint8* bytes, gsize length)
{
    if (alt < 0 || alt > 1)
        return;
    g_mutex_lock (&lock);
    // NULL before the first record_flash_start, in which case the bytes are dropped.
    if (flash[alt] != NULL)
    {
        fwrite (bytes, 1, length, flash[alt]);
        fflush (flash[alt]);
    }
    g_mutex_unlock (&lock);
}
