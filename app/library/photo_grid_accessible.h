// Screen readers and the photo grid: the grid is a list whose items, after
// its own child widgets, are its tiles, each named by the grid's source (a
// photo by its name and date) and marked selected, focused or off screen.
//
// Main thread only.
#pragma once

namespace qf::app {

class PhotoGrid;

// Lets every PhotoGrid of the process answer as such a list; once is enough.
void installGridAccessibility();
// Tells screen readers that tile `index` of `grid` has the keyboard focus.
void announceTileFocus(PhotoGrid* grid, int index);

}  // namespace qf::app
