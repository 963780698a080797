#include "uSettings.h"

#include "AppError.h"
#include "Cp932.h"
#include "ErrorGuard.h"
#include "FileIO.h"
#include "MessageBoxes.h"
#include "SettingsFile.h"
#include "UiFont.h"
#include "WindowHelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTableWidget>

#include <array>
#include <limits>

namespace {

QString GDefaultPathOverride;

constexpr int kColumns = 4;
// Item data of a definition cell: the bytes the line model read it as. Its text cannot stand in for
// them: a byte CP932 cannot decode, or one of two codes of the same character, would not come back
// from it.
constexpr int kBytesRole = Qt::UserRole;

const std::array<QString, kDivideFNamesModes> kDivideFNamesItems = {
    QStringLiteral("J-SH010準拠ファイル名(&1)"),
    QStringLiteral("左上・右上・左下・右下の順で連番をつける(&2)"),
    QStringLiteral("左上・左下・右上・右下の順で連番をつける(&3)"),
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                  Qt::Alignment align) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(align);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry, const QString& hint) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    edit->setToolTip(hint);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry, const QString& hint = {}) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    if (!hint.isEmpty())
        button->setToolTip(hint);
    return button;
}

} // namespace

TFSettings::TFSettings(QWidget* owner) : QDialog(owner), FSettingsPath(DefaultSettingsPath()) {
    BuildControls();
    FormCreate();
}

TFSettings::~TFSettings() = default;

// The controls in the order the form lists them, parents before children,
// then the keyboard order and the handlers.
void TFSettings::BuildControls() {
    BuildForm();
    BuildSizeTab();
    BuildDivideFNamesTab();
    BuildEncodingTab();
    BuildButtons();
    SetTabOrder();
    ConnectHandlers();
}

void TFSettings::BuildForm() {
    setObjectName(QStringLiteral("FSettings"));
    setWindowTitle(QStringLiteral("設定"));
    // A fixed dialog frame with neither title-bar buttons nor system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(JapaneseUiFont(12));
    setFixedSize(417, 371);

    pagPage = new QTabWidget(this);
    pagPage->setObjectName(QStringLiteral("pagPage"));
    pagPage->setGeometry(8, 8, 401, 321);
}

// The first page: the list of definitions and the edit area below it.
void TFSettings::BuildSizeTab() {
    tabSize = new QWidget;
    tabSize->setObjectName(QStringLiteral("tabSize"));
    pagPage->addTab(tabSize, QStringLiteral("切り出しサイズ"));

    lblMisc1 =
        MakeLabel(tabSize, "lblMisc1",
                  QStringLiteral("切り出しサイズを指定してください。（240x320ピクセル以外では"
                                 "４分割保存ができません）"),
                  QRect(16, 8, 329, 33), Qt::AlignLeft | Qt::AlignTop);
    lblMisc1->setWordWrap(true);

    BuildGrid();
    BuildEditArea();
}

void TFSettings::BuildGrid() {
    grdTeigi = new QTableWidget(0, kColumns, tabSize);
    grdTeigi->setObjectName(QStringLiteral("grdTeigi"));
    grdTeigi->setGeometry(16, 40, 361, 109);
    grdTeigi->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdTeigi->setSelectionMode(QAbstractItemView::SingleSelection);
    grdTeigi->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdTeigi->setTabKeyNavigation(false);
    grdTeigi->setWordWrap(false);
    grdTeigi->setShowGrid(true);
    grdTeigi->setCornerButtonEnabled(false);
    grdTeigi->verticalHeader()->hide();
    grdTeigi->verticalHeader()->setMinimumSectionSize(1);
    grdTeigi->verticalHeader()->setDefaultSectionSize(18);
    grdTeigi->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = grdTeigi->horizontalHeader();
    header->setFixedHeight(18);
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const std::array<int, kColumns> widths = {171, 42, 38, 86};
    for (int col = 0; col < kColumns; ++col) {
        grdTeigi->setHorizontalHeaderItem(col, new QTableWidgetItem);
        grdTeigi->setColumnWidth(col, widths[static_cast<size_t>(col)]);
    }
    // Tells a press on the current row from one that moves it.
    grdTeigi->viewport()->installEventFilter(this);
}

// The group box with the definition under edit: labels, the four boxes,
// 置換/追加/削除 and the alert that edits are not yet stored.
void TFSettings::BuildEditArea() {
    grpGroup = new QGroupBox(tabSize);
    grpGroup->setObjectName(QStringLiteral("grpGroup"));
    grpGroup->setGeometry(16, 152, 361, 137);

    const Qt::Alignment middle = Qt::AlignLeft | Qt::AlignVCenter;
    lblMisc3 =
        MakeLabel(grpGroup, "lblMisc3", QStringLiteral("定義名"), QRect(8, 16, 73, 17), middle);
    lblMisc4 =
        MakeLabel(grpGroup, "lblMisc4", QStringLiteral("ピクセル"), QRect(8, 40, 73, 17), middle);
    lblMisc7 = MakeLabel(grpGroup, "lblMisc7", QStringLiteral("最大ファイルサイズ"),
                         QRect(8, 64, 113, 17), middle);
    lblMisc5 =
        MakeLabel(grpGroup, "lblMisc5", QStringLiteral("横"), QRect(112, 40, 17, 17), middle);
    lblMisc6 =
        MakeLabel(grpGroup, "lblMisc6", QStringLiteral("縦"), QRect(176, 40, 17, 17), middle);
    lblMisc8 = MakeLabel(grpGroup, "lblMisc8", QStringLiteral("（単位：バイト 1KB=1024バイト）"),
                         QRect(168, 64, 169, 17), middle);

    BuildEditBoxes();

    btnReplaceTeigi =
        MakeButton(grpGroup, "btnReplaceTeigi", QStringLiteral("置換(&R)"), QRect(96, 88, 75, 25),
                   QStringLiteral("一覧で選択中の定義をこの定義で置き換えます。"));
    btnAddTeigi =
        MakeButton(grpGroup, "btnAddTeigi", QStringLiteral("追加(&A)"), QRect(184, 88, 75, 25),
                   QStringLiteral("この定義を新しく追加します。"));
    btnDeleteTeigi =
        MakeButton(grpGroup, "btnDeleteTeigi", QStringLiteral("削除(&D)"), QRect(272, 88, 75, 25),
                   QStringLiteral("選択中の定義を削除します。"));

    lblTeigiAlert = MakeLabel(grpGroup, "lblTeigiAlert",
                              QStringLiteral("[置換]または[追加]しないと反映されません"),
                              QRect(96, 120, 240, 13), middle);
    lblTeigiAlert->setFont(JapaneseUiFont(12, true));
    QPalette alert = lblTeigiAlert->palette();
    alert.setColor(QPalette::WindowText, Qt::red);
    lblTeigiAlert->setPalette(alert);
}

void TFSettings::BuildEditBoxes() {
    edtTeigiName =
        MakeEdit(grpGroup, "edtTeigiName", QRect(112, 16, 225, 20),
                 QStringLiteral("定義名です。判りやすい名前をつけてください。（重複不可）"));
    edtWidth = MakeEdit(grpGroup, "edtWidth", QRect(128, 40, 33, 20),
                        QStringLiteral("横方向のピクセル数です。"));
    edtHeight = MakeEdit(grpGroup, "edtHeight", QRect(192, 40, 33, 20),
                         QStringLiteral("縦方向のピクセル数です。"));
    edtMaxFileSize = MakeEdit(grpGroup, "edtMaxFileSize", QRect(112, 64, 49, 20),
                              QStringLiteral("携帯電話に転送できる画像の最大ファイルサイズです。"));
    // No length limit of the box's own: a long name loaded from the file
    // must show whole, and the name check reports a long typed one.
    for (QLineEdit* edit : {edtTeigiName, edtWidth, edtHeight, edtMaxFileSize})
        edit->setMaxLength(std::numeric_limits<int>::max());
    for (QLineEdit* number : {edtWidth, edtHeight, edtMaxFileSize}) {
        // Typed characters are filtered key by key; an input method would
        // hand over composed text past that filter.
        number->setAttribute(Qt::WA_InputMethodEnabled, false);
        number->installEventFilter(this);
    }
}

// The second page: the three split naming modes.
void TFSettings::BuildDivideFNamesTab() {
    tabDivideFNames = new QWidget;
    tabDivideFNames->setObjectName(QStringLiteral("tabDivideFNames"));
    pagPage->addTab(tabDivideFNames, QStringLiteral("分割保存ファイル名"));

    rgpDivideFNames = new QGroupBox(tabDivideFNames);
    rgpDivideFNames->setObjectName(QStringLiteral("rgpDivideFNames"));
    rgpDivideFNames->setGeometry(16, 16, 329, 105);
    FDivideFNamesGroup = new QButtonGroup(rgpDivideFNames);
    FDivideFNamesGroup->setObjectName(QStringLiteral("rgpDivideFNamesItems"));
    FDivideFNamesGroup->setExclusive(true);
    // Items share the box's height below a caption line, one under another.
    for (int i = 0; i < kDivideFNamesModes; ++i) {
        auto* item = new QRadioButton(kDivideFNamesItems[static_cast<size_t>(i)], rgpDivideFNames);
        item->setObjectName(QStringLiteral("rgpDivideFNames%1").arg(i));
        item->setGeometry(8, 13 + i * 29, 319, 29);
        FDivideFNamesGroup->addButton(item, i);
    }
    FDivideFNamesGroup->button(0)->setChecked(true);
}

// The third page: one encoder choice beyond the two pages before it, off
// unless the user turns it on.
void TFSettings::BuildEncodingTab() {
    tabEncoding = new QWidget;
    tabEncoding->setObjectName(QStringLiteral("tabEncoding"));
    pagPage->addTab(tabEncoding, QStringLiteral("圧縮"));

    chkOptimizeCoding =
        new QCheckBox(QStringLiteral("ハフマンテーブルを最適化する(&H)"), tabEncoding);
    chkOptimizeCoding->setObjectName(QStringLiteral("chkOptimizeCoding"));
    chkOptimizeCoding->setGeometry(16, 16, 329, 21);
    lblOptimizeCoding = MakeLabel(
        tabEncoding, "lblOptimizeCoding",
        QStringLiteral("画像ごとに最適なハフマンテーブルで保存します。同じファイルサイズの上限で"
                       "より高い品質になります。（ベースライン JPEG のままなので、どの機種でも"
                       "表示できます）"),
        QRect(32, 40, 313, 65), Qt::AlignLeft | Qt::AlignTop);
    lblOptimizeCoding->setWordWrap(true);
}

// OK and キャンセル below the pages; the first page is the one shown.
void TFSettings::BuildButtons() {
    btnOK = MakeButton(this, "btnOK", QStringLiteral("OK"), QRect(256, 336, 75, 25));
    btnOK->setDefault(true);
    btnCancel =
        MakeButton(this, "btnCancel", QStringLiteral("キャンセル"), QRect(336, 336, 75, 25));

    pagPage->setCurrentWidget(tabSize);
}

void TFSettings::SetTabOrder() {
    QWidget* order[] = {pagPage,
                        edtTeigiName,
                        edtWidth,
                        edtHeight,
                        edtMaxFileSize,
                        btnReplaceTeigi,
                        btnAddTeigi,
                        btnDeleteTeigi,
                        grdTeigi,
                        FDivideFNamesGroup->button(0),
                        FDivideFNamesGroup->button(1),
                        FDivideFNamesGroup->button(2),
                        chkOptimizeCoding,
                        btnOK,
                        btnCancel};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Every handler runs through the guard, which shows what it raises.
void TFSettings::ConnectHandlers() {
    for (QLineEdit* edit : {edtTeigiName, edtWidth, edtHeight, edtMaxFileSize})
        connect(edit, &QLineEdit::textChanged, this,
                [this] { Guard([this] { edtTeigiNameChange(); }); });
    ConnectGrid();
    connect(btnReplaceTeigi, &QPushButton::clicked, this,
            [this] { Guard([this] { btnReplaceTeigiClick(btnReplaceTeigi); }); });
    connect(btnAddTeigi, &QPushButton::clicked, this,
            [this] { Guard([this] { btnReplaceTeigiClick(btnAddTeigi); }); });
    connect(btnDeleteTeigi, &QPushButton::clicked, this,
            [this] { Guard([this] { btnDeleteTeigiClick(); }); });
    connect(btnOK, &QPushButton::clicked, this, [this] { Guard([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The table has no one event for "a row was selected": a move of the
// current cell to another row, a press on the current row, and the
// highlight that must not vanish make it up together.
void TFSettings::ConnectGrid() {
    // Only a move to another row selects one: Left and Right go from cell
    // to cell within the current row and keep pending edits.
    connect(grdTeigi, &QTableWidget::currentCellChanged, this,
            [this](int row, int col, int previousRow, int) {
                if (FQuietGrid || row < 0 || row == previousRow)
                    return;
                FSelectedDuringPress = true;
                Guard([&] { grdTeigiSelectCell(col, row + 1); });
            });
    // A press on the row that is already current moves nothing, yet it
    // reloads that row like any other selection.
    connect(grdTeigi, &QTableWidget::cellPressed, this, [this](int row, int col) {
        if (FQuietGrid || FSelectedDuringPress)
            return;
        Guard([&] { grdTeigiSelectCell(col, row + 1); });
    });
    // The highlight shows the row that OK and 削除 act on. Ctrl+click or
    // Ctrl+Space on it, or a click beside the rows, clears it while the row
    // stays current, so it is selected again.
    connect(grdTeigi->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QItemSelectionModel* selection = grdTeigi->selectionModel();
        const int row = grdTeigi->currentRow();
        if (FQuietGrid || row < 0 || selection->hasSelection())
            return;
        selection->select(grdTeigi->model()->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
}

void TFSettings::FormCreate() {
    const std::array<QString, kColumns> titles = {QStringLiteral("定義名"), QStringLiteral("横"),
                                                  QStringLiteral("縦"),
                                                  QStringLiteral("最大ﾌｧｲﾙｻｲｽﾞ")};
    for (int col = 0; col < kColumns; ++col)
        SetCell(col, 0, titles[static_cast<size_t>(col)]);
}

// ---- grid access in the dialog's row numbering (0 = header row) ----

int TFSettings::RowCount() const {
    return grdTeigi->rowCount() + 1;
}

int TFSettings::CurrentRow() const {
    return grdTeigi->currentRow() + 1;
}

QString TFSettings::Cell(int col, int row) const {
    const QTableWidgetItem* item =
        row == 0 ? grdTeigi->horizontalHeaderItem(col) : grdTeigi->item(row - 1, col);
    return item != nullptr ? item->text() : QString();
}

void TFSettings::SetCell(int col, int row, const QString& text) {
    QTableWidgetItem* item =
        row == 0 ? grdTeigi->horizontalHeaderItem(col) : grdTeigi->item(row - 1, col);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        grdTeigi->setItem(row - 1, col, item);
    }
    // A cell given new text forgets the bytes it was read as; the same text
    // again (a Replace that keeps the name) keeps them.
    if (item->text() != text) {
        item->setText(text);
        item->setData(kBytesRole, QVariant());
    }
}

QByteArray TFSettings::CellBytes(int col, int row, TSettingsFile::TEncoding encoding) const {
    const QTableWidgetItem* item = grdTeigi->item(row - 1, col);
    if (item == nullptr)
        return {};
    const QVariant bytes = item->data(kBytesRole);
    if (bytes.isValid() && HoldsUtf8(encoding) == HoldsUtf8(FEncoding))
        return bytes.toByteArray();
    return EncodeText(item->text(), encoding);
}

void TFSettings::SetCellBytes(int col, int row, const QByteArray& bytes, const QString& text) {
    if (QTableWidgetItem* item = grdTeigi->item(row - 1, col)) {
        SetCell(col, row, text);
        item->setData(kBytesRole, bytes);
        return;
    }
    // A new item is filled before it enters the grid, which then updates
    // once for it instead of once per change: a large file loads in half
    // the time.
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(kBytesRole, bytes);
    grdTeigi->setItem(row - 1, col, item);
}

void TFSettings::CopyCell(int col, int from, int to) {
    SetCell(col, to, Cell(col, from));
    grdTeigi->item(to - 1, col)
        ->setData(kBytesRole, grdTeigi->item(from - 1, col)->data(kBytesRole));
}

void TFSettings::SetRowCount(int count) {
    grdTeigi->setRowCount(std::max(count, 1) - 1);
}

void TFSettings::MakeCurrent(int row) {
    grdTeigi->setCurrentCell(row - 1, std::max(grdTeigi->currentColumn(), 0));
}

void TFSettings::SetPending(bool pending) {
    // A focused button that is disabled hands the focus on along the tab
    // order, to 削除, which would then take the next Return. The grid, which
    // shows the row just stored, takes a stray key harmlessly, and Return
    // goes on to the default button from there.
    if (!pending) {
        QWidget* focus = focusWidget();
        if (focus == btnAddTeigi || focus == btnReplaceTeigi)
            grdTeigi->setFocus(Qt::OtherFocusReason);
    }
    btnAddTeigi->setEnabled(pending);
    btnReplaceTeigi->setEnabled(pending);
    lblTeigiAlert->setVisible(pending);
}

QString TFSettings::ItemLabel(int index) const {
    // The caption without its accelerator "(&n)", four ASCII characters.
    return kDivideFNamesItems[static_cast<size_t>(index)].chopped(4);
}

void TFSettings::TakeSnapshot() {
    const int row = CurrentRow();
    TeigiName = Cell(0, row);
    TeigiWidth = IntegerOrZero(Cell(1, row));
    TeigiHeight = IntegerOrZero(Cell(2, row));
    TeigiMaxFileSize = IntegerOrZero(Cell(3, row));
    DivideFNames = std::max(FDivideFNamesGroup->checkedId(), 0);
    DivideFNamesLabel = ItemLabel(DivideFNames);
    OptimizeCoding = chkOptimizeCoding->isChecked();
}

// ---- editing ----

void TFSettings::TransferSettei(int row) {
    edtTeigiName->setText(Cell(0, row));
    edtWidth->setText(Cell(1, row));
    edtHeight->setText(Cell(2, row));
    edtMaxFileSize->setText(Cell(3, row));
    SetPending(false);
}

void TFSettings::grdTeigiSelectCell(int /*col*/, int row) {
    TransferSettei(row);
}

void TFSettings::edtTeigiNameChange() {
    const int row = CurrentRow();
    const bool differs = edtTeigiName->text() != Cell(0, row) || edtWidth->text() != Cell(1, row) ||
                         edtHeight->text() != Cell(2, row) ||
                         edtMaxFileSize->text() != Cell(3, row);
    SetPending(differs);
}

bool TFSettings::edtWidthKeyPress(const QString& typed) {
    for (const QChar c : typed) {
        const char16_t code = c.unicode();
        const bool passes =
            (code >= 1 && code <= 31) || (code >= u'0' && code <= u'9') || code == 127;
        if (!passes)
            return false;
    }
    return true;
}

bool TFSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grdTeigi->viewport() && event->type() == QEvent::MouseButtonPress)
        FSelectedDuringPress = false;
    if (event->type() == QEvent::KeyPress &&
        (watched == edtWidth || watched == edtHeight || watched == edtMaxFileSize)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // With Ctrl held a key yields a control character or a command,
        // never a typed character. A line edit does insert the text of a key
        // held with Alt (an access key it did not match) or with Ctrl and Alt
        // together (AltGr on Windows), so those are filtered like any other.
        const Qt::KeyboardModifiers mods = key->modifiers();
        const bool ctrl = mods.testFlag(Qt::ControlModifier);
        const bool alt = mods.testFlag(Qt::AltModifier);
        const bool command = ctrl && !alt;
        if (!command && !edtWidthKeyPress(key->text()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFSettings::btnReplaceTeigiClick(QPushButton* Sender) {
    const bool adding = Sender == btnAddTeigi;
    const QString name = edtTeigiName->text();
    const auto refuse = [](QLineEdit* box, const QString& message) {
        box->setFocus();
        // Selected, so the next key replaces the refused text.
        box->selectAll();
        ShowError(message);
    };
    if (Cp932Length(name) >= 128)
        return refuse(edtTeigiName, QStringLiteral("定義名が長すぎます。"));
    if (name.isEmpty())
        return refuse(edtTeigiName, QStringLiteral("定義名を入力してください。"));
    const int current = CurrentRow();
    for (int row = 1; row < RowCount(); ++row) {
        if (!adding && row == current)
            continue;
        if (Cell(0, row) == name)
            return refuse(edtTeigiName,
                          QStringLiteral("定義名が重複しています。変更してください。"));
    }
    const auto inRange = [](const QLineEdit* box, qint32 low, qint32 high) {
        const qint32 value = IntegerOrZero(box->text());
        return value >= low && value <= high;
    };
    const QString pixels = QStringLiteral("ピクセル数は10～640までで指定してください。");
    if (!inRange(edtWidth, 10, 640))
        return refuse(edtWidth, pixels);
    if (!inRange(edtHeight, 10, 640))
        return refuse(edtHeight, pixels);
    if (!inRange(edtMaxFileSize, 10, 1048576))
        return refuse(edtMaxFileSize,
                      QStringLiteral("最大ファイルサイズは10～1048576までで指定してください。"));
    // A name the file cannot give back unchanged would be lost or altered at
    // the next start.
    if (const QString problem = KeyNameProblem(name, FEncoding); !problem.isEmpty())
        return refuse(edtTeigiName, problem);

    const std::array<QString, kColumns> texts = {name, edtWidth->text(), edtHeight->text(),
                                                 edtMaxFileSize->text()};
    if (adding) {
        const int row = RowCount();
        SetRowCount(row + 1);
        for (int col = 0; col < kColumns; ++col)
            SetCell(col, row, texts[static_cast<size_t>(col)]);
        MakeCurrent(row);
    } else {
        for (int col = 0; col < kColumns; ++col)
            SetCell(col, current, texts[static_cast<size_t>(col)]);
    }
    TransferSettei(CurrentRow());
}

void TFSettings::btnDeleteTeigiClick() {
    const int count = RowCount();
    const int current = CurrentRow();
    if (count <= 2 || current < 1)
        return;
    for (int row = current; row < count - 1; ++row) {
        for (int col = 0; col < kColumns; ++col)
            CopyCell(col, row + 1, row);
    }
    const bool wasLast = current == count - 1;
    {
        const QScopedValueRollback quiet(FQuietGrid, true);
        SetRowCount(count - 1);
        if (wasLast)
            MakeCurrent(count - 2);
    }
    // The removed last row hands the current row to the one above, which is
    // then loaded like any selected row; otherwise the boxes stay as they are.
    if (wasLast)
        grdTeigiSelectCell(std::max(grdTeigi->currentColumn(), 0), count - 2);
}

// ---- closing ----

void TFSettings::btnOKClick() {
    bool close = true;
    if (!lblTeigiAlert->isHidden()) {
        pagPage->setCurrentWidget(tabSize);
        if (AskYesNo(QStringLiteral("変更した定義は反映されていませんがよろしいですか？\r"
                                    "（このまま［OK］をクリックすると、変更は無視されます）")))
            TransferSettei(CurrentRow());
        else
            close = false;
    }
    TakeSnapshot();
    if (close)
        accept();
}

void TFSettings::done(int r) {
    QDialog::done(r);
    Guard([this, r] {
        if (r != QDialog::Accepted)
            FormClose();
    });
}

void TFSettings::FormClose() {
    LoadSettei();
}

void TFSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(this);
}

// ---- the settings file ----

QString TFSettings::DefaultSettingsPath() {
    if (!GDefaultPathOverride.isEmpty())
        return GDefaultPathOverride;
    return SettingsPathFor(QCoreApplication::applicationFilePath());
}

void TFSettings::SetDefaultSettingsPathOverride(const QString& path) {
    GDefaultPathOverride = path;
}

void TFSettings::LoadSettei() {
    // A missing file, and one that cannot or must not be read, give the
    // defaults like a missing key; SaveSettei then refuses to replace the
    // latter.
    TSettingsFile ini;
    ini.Parse(ReadSettingsFile(FSettingsPath).Bytes);
    FEncoding = ini.Encoding();
    const TSettei settei = SetteiOf(ini);

    FDivideFNamesGroup->button(settei.DivideFNames)->setChecked(true);
    chkOptimizeCoding->setChecked(settei.OptimizeCoding);
    const int current = static_cast<int>(settei.Selected) + 1;
    {
        const QScopedValueRollback quiet(FQuietGrid, true);
        ShowRows(settei.Rows);
        MakeCurrent(current);
    }
    TakeSnapshot();
    TransferSettei(current);
}

void TFSettings::SaveSettei() {
    TakeSnapshot();
    const QString shownPath = QDir::toNativeSeparators(QFileInfo(FSettingsPath).absoluteFilePath());
    const AppError failed(QStringLiteral("%1 に書き込めません").arg(shownPath));

    // Start from the file as it is now, so its comments and other keys stay.
    // What cannot be read (a pipe, a device, a huge or unreadable file) is
    // never replaced by a file without it.
    const TSettingsFileRead read = ReadSettingsFile(FSettingsPath);
    if (read.State == TSettingsFileRead::TState::Refused)
        throw failed;
    TSettingsFile ini;
    ini.Parse(read.Bytes);
    const QByteArray bytes = BytesWithSettei(ini, GridSettei(ini.Encoding()));
    // A file the next start would refuse to read is never written: its
    // encoding and line ends can make it larger than the file it came from.
    if (bytes.size() > kMaxSettingsFileBytes)
        throw failed;
    try {
        WriteWholeFile(FSettingsPath, bytes.constData(), bytes.size());
    } catch (const AppError&) {
        throw failed;
    }
}

void TFSettings::ShowRows(const QList<TTeigiCells>& rows) {
    QByteArrayList bytes;
    for (const TTeigiCells& cells : rows)
        bytes << cells.Name << cells.Width << cells.Height << cells.MaxFileSize;
    const QStringList texts = DecodeEach(bytes, FEncoding);
    SetRowCount(static_cast<int>(rows.size()) + 1);
    for (int i = 0; i < bytes.size(); ++i)
        SetCellBytes(i % kColumns, i / kColumns + 1, bytes[i], texts[i]);
}

TSettei TFSettings::GridSettei(TSettingsFile::TEncoding encoding) const {
    TSettei settei;
    for (int row = 1; row < RowCount(); ++row)
        settei.Rows.append({CellBytes(0, row, encoding), CellBytes(1, row, encoding),
                            CellBytes(2, row, encoding), CellBytes(3, row, encoding)});
    settei.Selected = CurrentRow() - 1;
    settei.DivideFNames = DivideFNames;
    settei.OptimizeCoding = OptimizeCoding;
    return settei;
}
