#pragma once

#include "SettingsFile.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QtGlobal>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QTableWidget;
class QWidget;

// The settings dialog: the list of size definitions, the selected one, and
// the split naming mode, kept in an INI file beside the executable.
//
// Grid rows are numbered as the user sees them: row 0 is the header row
// (the table's horizontal header), rows 1 to RowCount() - 1 are the
// definitions, held in table row index - 1. Every method that takes or
// returns a row uses this numbering.
//
// Shown with exec(): the result is QDialog::Accepted for OK. A dialog closed
// any other way reloads itself from the settings file. The dialog is never
// destroyed by closing; its owner keeps it for the whole run.
class TFSettings : public QDialog {
    Q_OBJECT

public:
    explicit TFSettings(QWidget* owner);
    ~TFSettings() override;

    // A snapshot of the selection, taken by LoadSettei, SaveSettei and OK.
    qint32 DivideFNames = 0;
    QString DivideFNamesLabel;
    qint32 TeigiWidth = 0;
    qint32 TeigiHeight = 0;
    qint32 TeigiMaxFileSize = 0;
    QString TeigiName;
    bool OptimizeCoding = false; // optimized Huffman tables for every save

    // Replaces the definitions, the selection, the naming mode and the fields
    // above by what the settings file holds. Never writes the file.
    void LoadSettei();
    // Takes the current choice into the fields above and writes the whole
    // settings file. Raises AppError("<path> に書き込めません") when the
    // file cannot be written; the previous file is then left as it was.
    void SaveSettei();
    // Copies the cells of grid row `row` into the four edit boxes and clears
    // the pending-edit state.
    void TransferSettei(int row);

    // The settings file this dialog reads and writes.
    [[nodiscard]] QString SettingsPath() const { return FSettingsPath; }
    void SetSettingsPath(const QString& path) { FSettingsPath = path; }

    // The path new dialogs start with: the executable's path with ".ini" in
    // place of its extension (appended when it has none), unless a test has
    // set an override.
    [[nodiscard]] static QString DefaultSettingsPath();
    // For tests that create the dialog indirectly (through the main window):
    // every dialog created afterwards uses `path`. An empty path restores the
    // executable-based default.
    static void SetDefaultSettingsPathOverride(const QString& path);

    // Read access to the grid in the numbering described above.
    [[nodiscard]] int RowCount() const;   // definitions + 1 (the header row)
    [[nodiscard]] int CurrentRow() const; // 1.. when a definition is current
    [[nodiscard]] QString Cell(int col, int row) const;

protected:
    void done(int r) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Builds the form's controls, one step per part of the form.
    void BuildControls();
    void BuildForm();
    void BuildSizeTab();
    void BuildGrid();
    void BuildEditArea();
    void BuildEditBoxes();
    void BuildDivideFNamesTab();
    void BuildEncodingTab();
    void BuildButtons();
    void SetTabOrder();
    void ConnectHandlers();
    void ConnectGrid();
    void FormCreate();
    void FormClose();
    void grdTeigiSelectCell(int col, int row);
    void edtTeigiNameChange();
    [[nodiscard]] static bool edtWidthKeyPress(const QString& typed);
    void btnReplaceTeigiClick(QPushButton* Sender);
    void btnDeleteTeigiClick();
    void btnOKClick();

    void SetCell(int col, int row, const QString& text);
    // A definition cell as the line model holds it for a file of `encoding`:
    // the bytes it was read as while its text is unchanged and the file
    // holds text the same way, else its text encoded for that file.
    [[nodiscard]] QByteArray CellBytes(int col, int row, TSettingsFile::TEncoding encoding) const;
    // Sets a cell read from the file: its bytes and their decoded text.
    void SetCellBytes(int col, int row, const QByteArray& bytes, const QString& text);
    // Copies a definition cell, text and bytes, from row `from` to row `to`.
    void CopyCell(int col, int from, int to);
    void SetRowCount(int count);
    // Replaces the definition rows by `rows`, texts decoded from their bytes.
    void ShowRows(const QList<TTeigiCells>& rows);
    // The definitions, the current row and the snapshot's naming mode, in
    // the form a settings file of `encoding` is written from.
    [[nodiscard]] TSettei GridSettei(TSettingsFile::TEncoding encoding) const;
    void MakeCurrent(int row);
    void SetPending(bool pending);
    [[nodiscard]] QString ItemLabel(int index) const;
    void TakeSnapshot();

    QString FSettingsPath;
    // The encoding of the file last loaded: the grid's cell bytes are held
    // for it, and names are checked against what it can store.
    TSettingsFile::TEncoding FEncoding = TSettingsFile::TEncoding::Cp932;

    QTabWidget* pagPage = nullptr;
    QWidget* tabSize = nullptr;
    QLabel* lblMisc1 = nullptr;
    QTableWidget* grdTeigi = nullptr;
    QGroupBox* grpGroup = nullptr;
    QLabel* lblMisc3 = nullptr;
    QLabel* lblMisc4 = nullptr;
    QLabel* lblMisc7 = nullptr;
    QLabel* lblMisc5 = nullptr;
    QLabel* lblMisc6 = nullptr;
    QLabel* lblMisc8 = nullptr;
    QLineEdit* edtTeigiName = nullptr;
    QLineEdit* edtWidth = nullptr;
    QLineEdit* edtHeight = nullptr;
    QLineEdit* edtMaxFileSize = nullptr;
    QPushButton* btnReplaceTeigi = nullptr;
    QPushButton* btnAddTeigi = nullptr;
    QPushButton* btnDeleteTeigi = nullptr;
    QLabel* lblTeigiAlert = nullptr;
    QWidget* tabDivideFNames = nullptr;
    QGroupBox* rgpDivideFNames = nullptr;
    QButtonGroup* FDivideFNamesGroup = nullptr;
    QWidget* tabEncoding = nullptr;
    QCheckBox* chkOptimizeCoding = nullptr;
    QLabel* lblOptimizeCoding = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // Set while the program itself changes the grid's rows, so the table's
    // own current-row moves do not run the selection handler.
    bool FQuietGrid = false;
    // Whether the current row changed during the mouse press in progress.
    bool FSelectedDuringPress = false;
};
