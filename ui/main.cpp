/*
 * Hands the command line to RunApplication, whose result becomes the exit code.
 */
#include "ui/app.h"

int main(int argc, char** argv) { return pilotrix::ui::RunApplication(argc, argv); }
