#pragma once

// Shows the console runner's error messages ("Command Line empty", "File or command not found",
// "CreatePipe failed. Error: ...") as the program's modal error boxes. The runner itself needs no
// window; the program installs this once at start.
void installRunnerMessageBoxes();
