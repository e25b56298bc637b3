// Stepping through a wizard's pages: Next and Back move to the nearest page
// in their direction that lies on the user's path (a page that is shown, or
// one that the choices so far lead through).
#pragma once

namespace gui {

// The nearest page after from (step 1) or before it (step -1), among pages
// 0..count-1, for which onPath(page) holds; from itself when there is none.
template <class OnPath>
int StepPage(int from, int step, int count, const OnPath& onPath) {
  for (int page = from + step; page >= 0 && page < count; page += step)
    if (onPath(page)) return page;
  return from;
}

}  // namespace gui
