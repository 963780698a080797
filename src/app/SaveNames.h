// Geometry and names for the saved files.
#pragma once
