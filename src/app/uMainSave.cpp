// Saving: SaveJpeg and the two accept handlers of TfMain.
