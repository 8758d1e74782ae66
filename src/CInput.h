#ifndef QUORVEL_CINPUT_H
#define QUORVEL_CINPUT_H

#include <SDL.h>

// Watches for the one request the program answers: to quit. Every other event
// is taken from the queue and dropped.
class CInput {
 public:
  constexpr CInput() = default;

  // Takes at most one pending event, so that one frame never drains the queue.
  void Poll();
  bool QuitRequested() const { return quit; }
  void Delay(Uint32 ms);

 private:
  bool quit = false;  // once set, never cleared
};

extern CInput input;

#endif
