/*
 * The console module's health monitor registry, as other modules use it.
 *
 * A module that runs inside lanternd registers its components under one of 13
 * categories, posts their state from time to time, and may have mail sent for
 * every component in a given state. The registry lives in libzlk: a module
 * does not link against it, it finds it in the running daemon:
 *
 *     void *zlk = dlopen("libzlk.so", RTLD_NOW | RTLD_NOLOAD);
 *     ZLK_REGISTER_HEALTH_MONITOR_EX *reg = zlk ?
 *         (ZLK_REGISTER_HEALTH_MONITOR_EX *)dlsym(zlk, "RegisterHealthMonitorEx") : NULL;
 *
 * RTLD_NOLOAD only finds the console module when the daemon has already
 * loaded it (its "load" line comes first), and never loads a second copy.
 * The name given to dlopen must match the loaded module's: the file name is
 * enough when it was loaded by its full path. dlclose the handle when done.
 *
 * Every function may be called from any thread, returns a completion code and
 * never throws. Texts are copied; the caller keeps its strings.
 */
#ifndef LANTERN_ZLK_HEALTH_H
#define LANTERN_ZLK_HEALTH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Categories 0 to 12. Mail notices cover categories 0 to 11. */
#define ZLK_HEALTH_CATEGORIES 13
#define ZLK_HEALTH_MAIL_CATEGORIES 12

/* A monitor's handle is its slot in its category's table plus this base. */
#define ZLK_HEALTH_HANDLE_BASE 76543210u

/* Registration flags. */
#define ZLK_HEALTH_ADD 0x1u    /* a new monitor */
#define ZLK_HEALTH_UPDATE 0x2u /* take over the monitor named by nameToUpdate */

/* Posted states and the displayed states they lead to. A posted state is
 * displayed only once it has been posted for 20 seconds. */
#define ZLK_HEALTH_POST_GOOD 0     /* displayed 0 */
#define ZLK_HEALTH_POST_SUSPECT 10 /* displayed 1 */
#define ZLK_HEALTH_POST_BAD 20     /* displayed 2; any other value: displayed 10 */
#define ZLK_HEALTH_GOOD 0
#define ZLK_HEALTH_SUSPECT 1
#define ZLK_HEALTH_BAD 2
#define ZLK_HEALTH_UNKNOWN 10

/* Completion codes. */
#define ZLK_HEALTH_OK 0
#define ZLK_HEALTH_E_OWNER 1    /* owner 0, or not the monitor's owner */
#define ZLK_HEALTH_E_HANDLE 2   /* handle outside the category's table, or an empty slot */
#define ZLK_HEALTH_E_CATEGORY 3 /* category above 12 */
#define ZLK_HEALTH_E_NO_NAME 4  /* update: no monitor of that name in the category */
#define ZLK_HEALTH_E_NO_MEMORY 7
#define ZLK_HEALTH_E_FLAGS 8     /* neither ZLK_HEALTH_ADD nor ZLK_HEALTH_UPDATE */
#define ZLK_HEALTH_E_NOT_OWNER 9 /* post to an updated monitor by another owner */
#define ZLK_HEALTH_E_LOCK 10     /* the registry is not set up, or its lock failed */

/*
 * Registers a monitor. owner: the caller's identifier, never 0. *handle gets
 * the monitor's handle. name is cut to 255 characters, text2 and text3 to 127.
 * With ZLK_HEALTH_UPDATE alone, the monitor of that category whose name equals
 * nameToUpdate (without regard to case) is taken over: new owner, name (when
 * name is not empty), texts and flags; its status texts, state and pending
 * time start again. 0, or 1, 3, 4, 7, 8, 10 (above).
 */
int RegisterHealthMonitorEx(uint32_t owner, uint32_t *handle, uint32_t category, uint32_t flags,
                            const char *name, const char *text2, const char *text3,
                            const char *nameToUpdate);
/* RegisterHealthMonitorEx with an empty name; unusedName is ignored. */
int RegisterHealthMonitor(uint32_t owner, uint32_t *handle, uint32_t category, uint32_t flags,
                          const char *unusedName, const char *text2, const char *text3,
                          const char *nameToUpdate);

/*
 * Posts a monitor's state (ZLK_HEALTH_POST_*) and its status texts: each text
 * that is neither NULL nor empty replaces the stored one (cut to 63
 * characters). 0, or 1, 2, 3, 9, 10 (above).
 */
int PostHealthStateEx(uint32_t owner, uint32_t handle, uint32_t category, const char *status1,
                      const char *status2, const char *status3, uint32_t state);

/* Removes the owner's monitor and frees it. 0, or 1, 2, 3, 10 (above). */
int UnregisterHealthMonitor(uint32_t owner, uint32_t handle, uint32_t category);

/*
 * Mails one notice per monitor of categories 0 to 11 whose displayed state is
 * state (ZLK_HEALTH_SUSPECT, ZLK_HEALTH_BAD, else "returned to a GOOD State"),
 * to the daemon's configured recipients. The number of notices queued, or -1
 * when the registry cannot be read.
 */
int SendMailByState(uint32_t state);

/* Queues a mail with the title "Server Health" from this server to the
 * configured recipients. The daemon's mail result (0 queued). */
int SendMailNotification(const char *subject, const char *text);

/* The function types, for dlsym. */
typedef int ZLK_REGISTER_HEALTH_MONITOR_EX(uint32_t, uint32_t *, uint32_t, uint32_t, const char *,
                                           const char *, const char *, const char *);
typedef int ZLK_REGISTER_HEALTH_MONITOR(uint32_t, uint32_t *, uint32_t, uint32_t, const char *,
                                        const char *, const char *, const char *);
typedef int ZLK_POST_HEALTH_STATE_EX(uint32_t, uint32_t, uint32_t, const char *, const char *,
                                     const char *, uint32_t);
typedef int ZLK_UNREGISTER_HEALTH_MONITOR(uint32_t, uint32_t, uint32_t);
typedef int ZLK_SEND_MAIL_BY_STATE(uint32_t);
typedef int ZLK_SEND_MAIL_NOTIFICATION(const char *, const char *);

#ifdef __cplusplus
}
#endif

#endif /* LANTERN_ZLK_HEALTH_H */
