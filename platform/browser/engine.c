/* The script engine as the page host builds it: Duktape's sources (with the time-out check the
 * build switched on) and three hooks into a heap that its interface lacks. A script out of time
 * inside the engine's own work (a long built-in call, an allocation near the heap's limit) is
 * ended by them: its allocations fail at once, without a collection each, and the executor
 * checks the time before its next instruction. */
#include "duktape.c"

/* The executor runs its interrupt, and with it the time-out check, before its next instruction. */
void lumetra_duk_interrupt_soon(duk_context* ctx) {
  duk_hthread* thr = ((duk_hthread*)ctx)->heap->curr_thread;
  if (thr == NULL) {
    return;
  }
  thr->interrupt_init -= thr->interrupt_counter;
  thr->interrupt_counter = 0;
}

/* Holds the heap's collections off until released: an allocation that fails then fails at once.
 * Not while a collection runs (it sets the count itself when it ends): 0 then, and nothing to
 * release. */
int lumetra_duk_hold_collection(duk_context* ctx) {
  duk_heap* heap = ((duk_hthread*)ctx)->heap;
  if (heap->ms_running != 0) {
    return 0;
  }
  heap->ms_prevent_count++;
  return 1;
}

void lumetra_duk_release_collection(duk_context* ctx) {
  duk_heap* heap = ((duk_hthread*)ctx)->heap;
  if (heap->ms_prevent_count > 0) {
    heap->ms_prevent_count--;
  }
}
