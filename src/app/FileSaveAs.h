// Save commands: the save-as action that owns its dialog.
#pragma once
