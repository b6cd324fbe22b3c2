/*
 * Builds the page's widgets, fills them with the defaults of a fresh NewBucketForm and reads them
 * back into such a form. The constructor creates the editors, connects the authorization box and
 * ends with reset(). authTypeChanged() keeps the password rows and the proxy port in step with
 * that box, both on a user's change and after a reset. Nothing is checked or sent here, and the
 * two buttons are only created, so whoever owns the page connects them through the accessors.
 */
#include "documentstores/couchbase/bucket_form_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <limits>

namespace kelvara {

namespace {

// Returns the pointer with its own type, so a widget can be created, named and assigned in one
// expression.
template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The range has to be in place before a value is set, because QSpinBox clamps: its default range
// ends at 99, which would cut the default port 20000 to 99.
QSpinBox *spin(const char *name, int min, int max)
{
    auto *s = named(new QSpinBox, name);
    s->setRange(min, max);
    return s;
}

} // namespace

BucketFormPage::BucketFormPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tsNewBucket"));
    auto *outer = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Create Bucket"));
    // Works on a copy of the label's font, so family and size stay as the style gives them.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    // The button shows an icon and no text, so the accessible name is what a screen reader has to
    // announce.
    bCFApply_ = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QString()), "bCFApply");
    bCFApply_->setToolTip(QStringLiteral("Create new bucket"));
    bCFApply_->setAccessibleName(QStringLiteral("Create new bucket"));
    bCFCancel_ = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QString()), "bCFCancel");
    bCFCancel_->setToolTip(QStringLiteral("Cancel changes"));
    bCFCancel_->setAccessibleName(QStringLiteral("Cancel changes"));
    header->addWidget(bCFApply_);
    header->addWidget(bCFCancel_);
    outer->addLayout(header);

    // The property view: captions on the left, editors on the right.
    auto *grid = new QFrame;
    grid->setObjectName(QStringLiteral("vgNewBucket"));
    grid->setFrameShape(QFrame::StyledPanel);
    auto *g = new QGridLayout(grid);
    g->setColumnMinimumWidth(0, 170);
    g->setColumnStretch(1, 1);
    int row = 0;
    // Puts one caption and editor on the next free row. The row counter is captured by reference,
    // so the order of the add() calls below is the order on screen.
    auto add = [&](const QString &caption, QWidget *editor) {
        auto *label = new QLabel(caption);
        label->setBuddy(editor);
        g->addWidget(label, row, 0);
        g->addWidget(editor, row, 1);
        ++row;
    };
    vgNewBucketName_ = named(new QLineEdit, "vgNewBucketName");
    vgNewBucketType_ = named(new QComboBox, "vgNewBucketType");
    // These texts double as values: form() returns them and reset() selects by them, so they must
    // match the defaults in NewBucketForm. The "Sasl" entry below is also compared in
    // authTypeChanged().
    vgNewBucketType_->addItems({QStringLiteral("Couchbase"), QStringLiteral("Memcached")});
    vgNewBucketAuthType_ = named(new QComboBox, "vgNewBucketAuthType");
    vgNewBucketAuthType_->addItems({QStringLiteral("None"), QStringLiteral("Sasl")});
    vgNewBucketPwd1_ = named(new QLineEdit, "vgNewBucketPwd1");
    vgNewBucketPwd2_ = named(new QLineEdit, "vgNewBucketPwd2");
    for (QLineEdit *e : {vgNewBucketPwd1_, vgNewBucketPwd2_}) e->setEchoMode(QLineEdit::Password);
    vgNewBucketFlushEnabled_ = named(new QCheckBox, "vgNewBucketFlushEnabled");
    vgNewBucketProxyPort_ = spin("vgNewBucketProxyPort", 1, 99999);
    vgNewBucketRAM_ = spin("vgNewBucketRAM", 0, std::numeric_limits<int>::max());
    vgNewBucketReplicaInd_ = named(new QCheckBox, "vgNewBucketReplicaInd");
    vgNewBucketReplicaNum_ = spin("vgNewBucketReplicaNum", 0, 3);
    vgNewBucketThreadsNum_ = spin("vgNewBucketThreadsNum", 2, 8);
    add(QStringLiteral("Bucket Name"), vgNewBucketName_);
    add(QStringLiteral("Type"), vgNewBucketType_);
    add(QStringLiteral("Authorization Type"), vgNewBucketAuthType_);
    add(QStringLiteral("Password"), vgNewBucketPwd1_);
    add(QStringLiteral("Repeat Password"), vgNewBucketPwd2_);
    add(QStringLiteral("Flush Enabled?"), vgNewBucketFlushEnabled_);
    add(QStringLiteral("Proxy Port"), vgNewBucketProxyPort_);
    add(QStringLiteral("RAM Quota (MB)"), vgNewBucketRAM_);
    add(QStringLiteral("Enable Replica Indexes?"), vgNewBucketReplicaInd_);
    add(QStringLiteral("Replica Number"), vgNewBucketReplicaNum_);
    add(QStringLiteral("Threads Number"), vgNewBucketThreadsNum_);
    // The stretch beside the grid and the one below it take up spare space, which keeps the grid
    // at the top left.
    auto *gridRow = new QHBoxLayout;
    gridRow->addWidget(grid);
    gridRow->addStretch(1);
    outer->addLayout(gridRow);
    outer->addStretch(1);
    // Connected before reset(), but reset() does not depend on the signal: the box already stands
    // on "None", so selecting it again emits nothing.
    connect(vgNewBucketAuthType_, &QComboBox::currentIndexChanged, this, &BucketFormPage::authTypeChanged);
    reset();
}

void BucketFormPage::reset()
{
    // A default-constructed form is the one source of the defaults, so a changed default in the
    // struct reaches the page without an edit here.
    const NewBucketForm defaults;
    vgNewBucketName_->clear();
    vgNewBucketType_->setCurrentText(defaults.type);
    vgNewBucketAuthType_->setCurrentText(defaults.authType);
    vgNewBucketFlushEnabled_->setChecked(defaults.flushEnabled);
    vgNewBucketProxyPort_->setValue(defaults.proxyPort);
    vgNewBucketRAM_->setValue(defaults.ramQuotaMB);
    vgNewBucketReplicaInd_->setChecked(defaults.replicaIndex);
    vgNewBucketReplicaNum_->setValue(defaults.replicaNumber);
    vgNewBucketThreadsNum_->setValue(defaults.threadsNumber);
    // Called directly since the signal fires only on an actual change. The password rows are also
    // emptied here, as the default type is "None".
    authTypeChanged();
}

void BucketFormPage::authTypeChanged()
{
    // This comparison is case-sensitive, which is enough because the text can only be one of the
    // box's own items.
    const bool sasl = vgNewBucketAuthType_->currentText() == QLatin1String("Sasl");
    for (QLineEdit *e : {vgNewBucketPwd1_, vgNewBucketPwd2_}) {
        e->setReadOnly(!sasl);
        // Emptying the rows keeps a password typed under "Sasl" from reaching form() after a
        // switch to "None"; switching back starts with blank rows.
        if (!sasl) e->clear();
    }
    // The port is locked but keeps its number, so it is still there after a switch back to "None".
    // newBucketFields leaves it out for "Sasl".
    vgNewBucketProxyPort_->setReadOnly(sasl);
}

// Texts are returned untrimmed; checkNewBucketForm and newBucketFields do the trimming.
NewBucketForm BucketFormPage::form() const
{
    NewBucketForm f;
    f.name = vgNewBucketName_->text();
    f.type = vgNewBucketType_->currentText();
    f.authType = vgNewBucketAuthType_->currentText();
    f.password = vgNewBucketPwd1_->text();
    f.repeatPassword = vgNewBucketPwd2_->text();
    f.flushEnabled = vgNewBucketFlushEnabled_->isChecked();
    f.proxyPort = vgNewBucketProxyPort_->value();
    f.ramQuotaMB = vgNewBucketRAM_->value();
    f.replicaIndex = vgNewBucketReplicaInd_->isChecked();
    f.replicaNumber = vgNewBucketReplicaNum_->value();
    f.threadsNumber = vgNewBucketThreadsNum_->value();
    return f;
}

} // namespace kelvara
